// Quirks of real pads through the real binary: the simulator plays each one (a lost
// subcommand, USB commands left unanswered, no handshake at all, leaving USB-only mode) and the
// bridge must still bring the controller up.
#include <gtest/gtest.h>

#include <chrono>

#include "integration/joycon/controller_rig.h"

namespace quorvel::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono;

constexpr uint32_t kButtonA = 0x08;

bool pressedA(const Json& e) { return e["t"] == "joy" && e["b"] == kButtonA; }

TEST(RealPads, LostFactoryStickReadIsAskedAgainAndNoStickValueComesBeforeIt) {
  ControllerRig rig;
  // The centre sits 500 below the default one: the default calibration would read the stick
  // at rest as -0.252 and at full right as 0.585 (after the dead zone).
  auto left = rig.connect(
      {"--side", "L", "--serial", "lossy", "--stick-center", "1548,2048", "--drop-once", "103d60"});
  left->command("stick left 0 0");  // its own centre, raw 1548
  int factoryReads = 0;
  ASSERT_TRUE(left->waitUntil([&](const Json& l) {
    if (l["t"] != "subcommand" || l["id"] != 0x10) return false;
    if (l["payload"] == "3d60000012") ++factoryReads;
    return l["payload"] == "268000001a";  // the last read of the start-up
  }));
  EXPECT_EQ(factoryReads, 2) << "the lost read is sent again";
  // At rest: whatever "joy" came so far has the stick at the centre.
  for (const auto& e : rig.collect(300ms)) {
    if (e["t"] != "joy") continue;
    EXPECT_EQ(e["lx"], 0.0) << e.dump();
    EXPECT_EQ(e["ly"], 0.0) << e.dump();
  }
  left->command("stick left 1 0");
  const auto right = rig.waitUntil([](const Json& e) { return e["t"] == "joy" && e["lx"] == 1.0; });
  ASSERT_TRUE(right) << "full right never read 1.0";
  EXPECT_EQ((*right)["ly"], 0.0);
}

TEST(RealPads, UsbPadThatNeverAnswersTheSpeedChangeReportsItsButtons) {
  ControllerRig rig;
  const auto start = steady_clock::now();
  auto pro = rig.connect({"--side", "P", "--serial", "no-03", "--bus", "usb", "--usb-ignore", "3"});
  pro->command("press a");
  EXPECT_TRUE(rig.waitUntil(pressedA, 6s));
  EXPECT_LT(steady_clock::now() - start, 6s);
}

TEST(RealPads, UsbPadThatAnswersNoUsbCommandReportsItsButtons) {
  ControllerRig rig;
  auto pro =
      rig.connect({"--side", "P", "--serial", "no-80", "--bus", "usb", "--usb-no-handshake"});
  pro->command("press a");
  EXPECT_TRUE(rig.waitUntil(pressedA, 8s));
  rig.bridge().send({{"cmd", "rumble"}, {"side", "P"}, {"amp", 0.5}, {"ms", 200}});
  EXPECT_TRUE(pro->waitUntil([](const Json& l) {
    return l["t"] == "rumble" && l["frame"] != "00014040";
  })) << "rumble is taken once it is up";
}

TEST(RealPads, UsbPadThatLeavesUsbOnlyModeIsBroughtBack) {
  ControllerRig rig;
  auto pro =
      rig.connect({"--side", "P", "--serial", "lapse", "--bus", "usb", "--usb-only-lapse", "1.5"});
  ASSERT_TRUE(pro->waitForStartUp());
  ASSERT_TRUE(rig.waitFor("joy", "lapse"));
  // Past the lapse: the pad has gone quiet, and is sent "USB only" again.
  EXPECT_TRUE(
      pro->waitUntil([](const Json& l) { return l["t"] == "usb" && l["command"] == 4; }, 4s));
  pro->command("press a");
  const auto start = steady_clock::now();
  EXPECT_TRUE(rig.waitUntil(pressedA, 3s));
  // Well before the watchdog's full restart would have brought it back.
  EXPECT_LT(steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace quorvel::test
