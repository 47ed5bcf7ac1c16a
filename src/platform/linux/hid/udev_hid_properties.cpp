/*
 * Turns the udev properties of a HID parent into a HidDeviceInfo by text parsing alone, with no
 * libudev or file access. hidInfoFromProperties reads each value through property, and only a
 * missing or unusable HID_ID makes it return nothing; the other properties may be absent. No state
 * is kept, so the same map gives the same result.
 */
#include "platform/linux/hid/udev_hid_properties.h"

#include <charconv>
#include <limits>
#include <string_view>

namespace quorvel::platform {
namespace {

// 32-bit FNV-1a, with the offset basis and prime its authors (Fowler, Noll, Vo) publish.
constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// An empty value counts as missing, so callers never get an empty string.
std::optional<std::string> property(const UdevProperties& properties, const char* name) {
  const auto found = properties.find(name);
  if (found == properties.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

std::optional<uint32_t> parseHex(std::string_view text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops at the first character that is not a hex digit, so "57Ex" would pass as 57E
  // without the end check; a value over 32 bits sets the error.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

constexpr uint32_t kBusUsb = 0x0003;  // BUS_USB of linux/input.h; Bluetooth is 0x0005
// The name the kernel's own Joy-Con driver binds under (the HID device's `driver` link).
constexpr const char* kKernelJoyConDriver = "nintendo";

struct HidId {
  uint32_t bus;
  uint16_t vendor;
  uint16_t product;
};

// "0005:0000057E:00002009": bus, vendor, product.
std::optional<HidId> parseHidId(std::string_view text) {
  const auto first = text.find(':');
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto bus = parseHex(text.substr(0, first));
  const auto vendor = parseHex(text.substr(first + 1, second - first - 1));
  const auto product = parseHex(text.substr(second + 1));
  constexpr uint32_t kMaxId = std::numeric_limits<uint16_t>::max();
  // Checked before narrowing: 0001057E would otherwise be cut to 057E and pass for another vendor.
  if (!bus || !vendor || !product || *vendor > kMaxId || *product > kMaxId) return std::nullopt;
  return HidId{*bus, static_cast<uint16_t>(*vendor), static_cast<uint16_t>(*product)};
}

}  // namespace

int64_t locationFromPhysicalPath(const std::string& physicalPath) {
  uint32_t hash = kFnvOffsetBasis;
  for (const char c : physicalPath) {
    // The cast keeps a byte above 0x7F from being sign-extended where char is signed, which would
    // change the upper 24 bits of the hash.
    hash ^= static_cast<uint8_t>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

std::optional<HidDeviceInfo> hidInfoFromProperties(const UdevProperties& properties) {
  const auto idText = property(properties, "HID_ID");
  if (!idText) return std::nullopt;
  const auto id = parseHidId(*idText);
  if (!id) return std::nullopt;
  HidDeviceInfo info;
  info.vendorId = id->vendor;
  info.productId = id->product;
  info.bus = id->bus == kBusUsb ? HidBus::usb : HidBus::bluetooth;
  // A missing DRIVER compares unequal, so the device counts as unclaimed.
  info.claimedByKernelDriver = property(properties, "DRIVER") == kKernelJoyConDriver;
  info.product = property(properties, "HID_NAME");
  if (info.bus == HidBus::usb) {
    if (auto usbProduct = property(properties, "USB_PRODUCT")) info.product = std::move(usbProduct);
  }
  info.serial = property(properties, "HID_UNIQ");
  if (const auto phys = property(properties, "HID_PHYS"))
    info.location = locationFromPhysicalPath(*phys);
  return info;
}

}  // namespace quorvel::platform
