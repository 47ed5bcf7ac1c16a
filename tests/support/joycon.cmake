# The virtual controller firmware: used by the unit tests and by the simulator tool, so it must
# not depend on the test framework.
add_library(quorvel_virtual_joycon ${CMAKE_CURRENT_LIST_DIR}/virtual_joycon.cpp)
target_include_directories(quorvel_virtual_joycon PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorvel_virtual_joycon PUBLIC quorvel_joycon quorvel_loop)
