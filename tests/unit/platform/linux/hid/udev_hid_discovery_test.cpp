// The hidraw source on a machine without hidraw nodes and without udevd: starting must
// succeed (the monitor falls back to the kernel's uevents) and report nothing.
#include "platform/linux/hid/udev_hid_discovery.h"

#include <gtest/gtest.h>

#include "support/manual_loop.h"

namespace quorvel::platform {
namespace {

TEST(UdevHidDiscovery, StartsWithTheMonitorEvenWithoutDevices) {
  test::ManualLoop loop;
  int reported = 0;
  UdevHidDiscovery discovery(loop);
  int troubles = 0;
  discovery.start([&](const HidDeviceInfo& info,
                      const HidDiscovery::Opener&) { reported += info.vendorId == 0x057E; },
                  [&](const HidDeviceInfo&) {}, [&](const HidTrouble&) { ++troubles; });
  EXPECT_EQ(troubles, 0);
  loop.runPending();
  EXPECT_EQ(reported, 0);
}

}  // namespace
}  // namespace quorvel::platform
