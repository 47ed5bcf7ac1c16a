# Speech: ALSA capture and the PocketSphinx recogniser.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
# Not an imported target: Debian's pocketsphinx.pc names an include folder that does not exist.
pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx)
set(pocketsphinx_includes "")
foreach(dir ${POCKETSPHINX_INCLUDE_DIRS})
  if(IS_DIRECTORY ${dir})
    list(APPEND pocketsphinx_includes ${dir})
  endif()
endforeach()
pkg_get_variable(POCKETSPHINX_MODELDIR pocketsphinx modeldir)

target_sources(quorvel_platform_linux PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/alsa_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pocketsphinx_models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pocketsphinx_recognizer.cpp
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/pocketsphinx_models.cpp PROPERTIES
  COMPILE_DEFINITIONS QUORVEL_POCKETSPHINX_MODELDIR="${POCKETSPHINX_MODELDIR}")
target_include_directories(quorvel_platform_linux SYSTEM PRIVATE ${pocketsphinx_includes})
target_link_libraries(quorvel_platform_linux PUBLIC quorvel_speech
  PRIVATE PkgConfig::ALSA ${POCKETSPHINX_LINK_LIBRARIES})
