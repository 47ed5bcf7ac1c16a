#pragma once

#include <string>

#include "truedepth/computer_name.h"

namespace quorvel::platform {

inline constexpr const char* kMachineInfoPath = "/etc/machine-info";

// The pretty host name from PRETTY_HOSTNAME in the machine-info file (an environment-style
// file, the value optionally quoted) and the kernel's host name.
HostNames readHostNames(const std::string& machineInfoPath = kMachineInfoPath);

}  // namespace quorvel::platform
