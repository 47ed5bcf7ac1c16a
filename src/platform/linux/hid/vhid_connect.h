#pragma once

#include <string>

namespace quorvel::platform {

// The device's end of the virtual HID socket (see vhid_discovery.h): connects to the socket at
// `socketPath` and sends `description`, the JSON object that must be the first message.
// `socketFlags` are added to the socket's type (SOCK_NONBLOCK, say). Returns the connected
// descriptor, or -errno when the socket can't be reached or the description not sent.
int connectVirtualHidDevice(const std::string& socketPath, const std::string& description,
                            int socketFlags = 0);

}  // namespace quorvel::platform
