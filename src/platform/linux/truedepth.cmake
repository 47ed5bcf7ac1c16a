# Eye-tracking receiver: UDP sockets, DNS-SD through Avahi, displays through XRandR, host names.
pkg_check_modules(TRUEDEPTH_PLATFORM REQUIRED IMPORTED_TARGET avahi-client x11 xrandr)
target_sources(quorvel_platform_linux PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/avahi_advertiser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peer_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udp_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xrandr_displays.cpp
)
target_link_libraries(quorvel_platform_linux PRIVATE PkgConfig::TRUEDEPTH_PLATFORM)
target_link_libraries(quorvel_platform_linux PUBLIC quorvel_truedepth)
