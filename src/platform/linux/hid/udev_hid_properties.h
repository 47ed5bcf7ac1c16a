#pragma once

#include <map>
#include <optional>
#include <string>

#include "hid/hid.h"

namespace quorvel::platform {

// The udev properties of a hidraw node's HID parent, by name (HID_ID, HID_NAME, HID_UNIQ,
// HID_PHYS, ...), with DRIVER naming the driver its sysfs `driver` link points to and, on USB,
// USB_PRODUCT the USB device's product string.
using UdevProperties = std::map<std::string, std::string>;

// What a device is, from its HID parent: bus (0003 USB; anything else needs no USB
// handshake), vendor and product from HID_ID ("BUS:VENDOR:PRODUCT", hexadecimal), whether the
// kernel's Joy-Con driver holds it (DRIVER "nintendo"), the name from HID_NAME (on USB
// from USB_PRODUCT when there is one, so that it matches the Bluetooth name), the serial from
// HID_UNIQ, and a location number from HID_PHYS, which stays the same while the device stays on the
// same port. Nothing when HID_ID is missing or malformed: without a vendor the device cannot be
// matched.
std::optional<HidDeviceInfo> hidInfoFromProperties(const UdevProperties& properties);

// The location number of a physical path: a 32-bit FNV-1a hash, so the same port always gives
// the same number and the number fits the id's hexadecimal form.
int64_t locationFromPhysicalPath(const std::string& physicalPath);

}  // namespace quorvel::platform
