#pragma once

#include <cstdint>
#include <string>

#include "channel/logger.h"
#include "hid/hid.h"

namespace quorvel {

// The controller id of a device: its serial number when it has a non-empty one, otherwise its
// location number in lowercase hexadecimal (0 when it has none).
std::string controllerId(const HidDeviceInfo& info);

// The name a controller goes by in events and notices: its product name, "Nintendo" without one.
std::string controllerName(const HidDeviceInfo& info);

// The controller library's diagnostics lines; `about` a controller's name and id for its own.
Logger controllerLog();

// Lowercase hexadecimal digits, no prefix, no leading zeros: ids and product ids as written.
std::string lowerHex(uint64_t value);

}  // namespace quorvel
