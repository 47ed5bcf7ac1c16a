/*
 * Turns what discovery knows of a device into the texts that identify it, and supplies the
 * controller code's logger.
 */
#include "joycon/controller_names.h"

#include <cinttypes>
#include <cstdio>

namespace quorvel {

std::string controllerId(const HidDeviceInfo& info) {
  if (info.serial && !info.serial->empty()) return *info.serial;
  return lowerHex(static_cast<uint64_t>(info.location.value_or(0)));
}

std::string controllerName(const HidDeviceInfo& info) { return info.product.value_or("Nintendo"); }

Logger controllerLog() { return Logger("joycon"); }

std::string lowerHex(uint64_t value) {
  // Sixteen digits for 64 bits, plus the terminator.
  char text[17];
  std::snprintf(text, sizeof(text), "%" PRIx64, value);
  return text;
}

}  // namespace quorvel
