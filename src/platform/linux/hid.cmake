# Controllers: hidraw nodes found through libudev, and the virtual HID socket.
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
target_sources(quorvel_platform_linux PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/hid_report_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hid_sources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udev_hid_discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udev_hid_properties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vhid_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vhid_discovery.cpp
)
target_link_libraries(quorvel_platform_linux PUBLIC PkgConfig::LIBUDEV quorvel_joycon)
