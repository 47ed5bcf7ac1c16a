// Device descriptions from the HID parent's udev properties, on property sets recorded from
// controllers and from malformed nodes.
#include "platform/linux/hid/udev_hid_properties.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

// One property set and the description it must give. A nullopt name or serial means that the field
// is absent, not that it is an empty string.
struct Recorded {
  const char* what;
  UdevProperties properties;
  uint16_t vendor;
  uint16_t product;
  // On USB a non-empty USB_PRODUCT wins over HID_NAME; on other buses HID_NAME is used even if a
  // product string is there.
  std::optional<std::string> name;
  std::optional<std::string> serial;
  // Presence only: the value itself is checked in LocationIsTheHashOfThePhysicalPath.
  bool hasLocation;
  // Taken from the first part of HID_ID: 0003 gives usb, while both 0005 and 0006 in these cases
  // give bluetooth.
  HidBus bus;
  // True only for the lower-case driver name. The capitalised spelling, another driver and a
  // missing DRIVER all give false.
  bool kernelDriver;
};

TEST(UdevHidProperties, RecordedControllers) {
  // HID_ID holds bus, vendor and product in hex: "0003:0000057E:00002009" gives vendor 0x057E and
  // product 0x2009. Upper and lower case digits both count.
  const Recorded cases[] = {
      {"right Joy-Con over Bluetooth",
       {{"DRIVER", "hid-generic"},
        {"HID_ID", "0005:0000057E:00002007"},
        {"HID_NAME", "Joy-Con (R)"},
        {"HID_PHYS", "dc:a6:32:01:02:03"},
        {"HID_UNIQ", "98:b6:e9:11:22:33"},
        {"MODALIAS", "hid:b0005g0000v0000057Ep00002007"}},
       0x057E,
       0x2007,
       "Joy-Con (R)",
       "98:b6:e9:11:22:33",
       true,
       HidBus::bluetooth,
       false},
      {"left Joy-Con over Bluetooth, held by the kernel's driver",
       {{"DRIVER", "nintendo"},
        {"HID_ID", "0005:0000057E:00002006"},
        {"HID_NAME", "Joy-Con (L)"},
        {"HID_PHYS", "dc:a6:32:01:02:03"},
        {"HID_UNIQ", "98:b6:e9:44:55:66"}},
       0x057E,
       0x2006,
       "Joy-Con (L)",
       "98:b6:e9:44:55:66",
       true,
       HidBus::bluetooth,
       true},
      {"Pro Controller over USB, held by the kernel's driver: named as over Bluetooth",
       {{"DRIVER", "nintendo"},
        {"HID_ID", "0003:0000057E:00002009"},
        {"HID_NAME", "Nintendo Co., Ltd. Pro Controller"},
        {"HID_PHYS", "usb-0000:00:14.0-2/input0"},
        {"HID_UNIQ", "000000000001"},
        {"USB_PRODUCT", "Pro Controller"}},
       0x057E,
       0x2009,
       "Pro Controller",
       "000000000001",
       true,
       HidBus::usb,
       true},
      {"Pro Controller over USB, no serial, no product string: the HID name",
       {{"HID_ID", "0003:0000057E:00002009"},
        {"HID_NAME", "Nintendo Co., Ltd. Pro Controller"},
        {"HID_PHYS", "usb-0000:00:14.0-2/input0"},
        {"HID_UNIQ", ""},
        {"USB_PRODUCT", ""}},
       0x057E,
       0x2009,
       "Nintendo Co., Ltd. Pro Controller",
       std::nullopt,
       true,
       HidBus::usb,
       false},
      {"lower-case hex, no name, no physical path",
       {{"HID_ID", "0003:0000057e:00002006"}},
       0x057E,
       0x2006,
       std::nullopt,
       std::nullopt,
       false,
       HidBus::usb,
       false},
      {"another vendor's keyboard",
       {{"HID_ID", "0003:0000046D:0000C31C"},
        {"HID_NAME", "Logitech USB Keyboard"},
        {"HID_PHYS", "usb-1/input0"}},
       0x046D,
       0xC31C,
       "Logitech USB Keyboard",
       std::nullopt,
       true,
       HidBus::usb,
       false},
      {"virtual device on another bus, driver named in another case; a product string only "
       "counts on USB",
       {{"DRIVER", "Nintendo"}, {"HID_ID", "0006:0000057E:00002007"}, {"USB_PRODUCT", "x"}},
       0x057E,
       0x2007,
       std::nullopt,
       std::nullopt,
       false,
       HidBus::bluetooth,
       false},
  };
  for (const auto& recorded : cases) {
    SCOPED_TRACE(recorded.what);
    const auto info = hidInfoFromProperties(recorded.properties);
    // Stops here on an empty result, since the checks below read through the optional.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->vendorId, recorded.vendor);
    EXPECT_EQ(info->productId, recorded.product);
    EXPECT_EQ(info->product, recorded.name);
    EXPECT_EQ(info->serial, recorded.serial);
    EXPECT_EQ(info->location.has_value(), recorded.hasLocation);
    EXPECT_EQ(info->bus, recorded.bus);
    EXPECT_EQ(info->claimedByKernelDriver, recorded.kernelDriver);
  }
}

TEST(UdevHidProperties, UnusableIdentityGivesNothing) {
  // Each string spoils the three-part form in its own way: parts missing or empty, a part that is
  // not hex, a character left over, a sign. 0001057E is hex but needs more than 16 bits; cut down
  // to 057E it would pass for a vendor it does not name.
  const char* ids[] = {"",
                       "0003",
                       "0003:0000057E",
                       "0003:0000057E:",
                       "0003:zz:00002007",
                       "0003:0000057E:00002007x",
                       "0003:0001057E:00002007",
                       "0003:0000057E:-0002007"};
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(hidInfoFromProperties({{"HID_ID", id}, {"HID_NAME", "x"}}));
  }
  // The property missing altogether is treated like a malformed one, even when a name is present.
  EXPECT_FALSE(hidInfoFromProperties({{"HID_NAME", "Joy-Con (L)"}}));
}

// The location is the 32-bit FNV-1a hash of HID_PHYS; the values are the hash's published test
// vectors and two paths hashed independently.
TEST(UdevHidProperties, LocationIsTheHashOfThePhysicalPath) {
  // The hash is kept in 64 bits so that values with the top bit set, such as 0x87311941, stay
  // positive. The last two paths differ in one digit, the port, and must still get different
  // locations.
  const std::pair<const char*, int64_t> cases[] = {
      {"", 0x811C9DC5},
      {"a", 0xE40C292C},
      {"foobar", 0xBF9CF968},
      {"usb-0000:00:14.0-2/input0", 0x87311941},
      {"usb-0000:00:14.0-3/input0", 0x72F5BBF0},
  };
  for (const auto& [phys, location] : cases) {
    SCOPED_TRACE(phys);
    // The function hashes whatever it is given, the empty path too; leaving out an empty property
    // is up to hidInfoFromProperties, checked below.
    EXPECT_EQ(locationFromPhysicalPath(phys), location);
    const auto info =
        hidInfoFromProperties({{"HID_ID", "0003:0000057E:00002009"}, {"HID_PHYS", phys}});
    ASSERT_TRUE(info);
    // An empty property counts as none.
    EXPECT_EQ(info->location, *phys ? std::optional<int64_t>(location) : std::nullopt);
  }
}

}  // namespace
}  // namespace quorvel::platform
