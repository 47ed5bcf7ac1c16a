// Input reports: buttons, sticks, battery, calibration replies and the "joy" event.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "device_rig.h"

namespace quorvel::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A report of `length` bytes with the given battery byte and buttons, sticks centred.
Bytes inputReport(uint8_t id, std::size_t length, uint8_t battery, Bytes buttons = {0, 0, 0}) {
  Bytes r(length, 0);
  const Bytes head{id,   0x00, battery, buttons[0], buttons[1], buttons[2], 0x00,
                   0x08, 0x80, 0x00,    0x08,       0x80,       0x00};
  std::copy_n(head.begin(), std::min(head.size(), length), r.begin());
  return r;
}

// A device started against a virtual controller that streams nothing by itself.
struct InputRig : DeviceRig {
  explicit InputRig(JoySide side = JoySide::left) : DeviceRig(side) { startAndSettle(); }
  std::vector<Json> joys() const { return events("joy"); }
};

TEST(InputDecodingTest, FirstReportAlwaysReportsWithEveryKey) {
  DeviceRig rig(JoySide::right);
  rig.device->start();
  rig.pad.setBattery(4, false);
  rig.pad.sendFullReport();
  const auto joys = rig.events("joy");
  ASSERT_EQ(joys.size(), 1u);
  EXPECT_EQ(joys[0], (Json{{"t", "joy"},
                           {"side", "R"},
                           {"id", "pad-1"},
                           {"b", 0},
                           {"lx", 0.0},
                           {"ly", 0.0},
                           {"rx", 0.0},
                           {"ry", 0.0},
                           {"bat", 4},
                           {"chg", false}}));
  rig.pad.sendFullReport();  // nothing changed
  EXPECT_EQ(rig.events("joy").size(), 1u);
}

TEST(InputDecodingTest, ReportKindsAndLengths) {
  InputRig rig;
  rig.device->stream(10);
  rig.pad.sendRaw(inputReport(0x30, 12, 0x80, {0x01, 0, 0}));  // too short: nothing at all
  rig.pad.sendRaw(inputReport(0x31, 49, 0x80, {0x01, 0, 0}));  // unknown kind
  rig.pad.sendRaw(Bytes{});
  EXPECT_TRUE(rig.sink.events().empty());

  rig.pad.sendRaw(inputReport(0x30, 13, 0x80, {0x02, 0, 0}));  // state yes, motion no
  ASSERT_EQ(rig.sink.events().size(), 1u);
  EXPECT_EQ(rig.joys()[0]["b"], 2);
  rig.pad.sendRaw(inputReport(0x21, 13, 0x80, {0x04, 0, 0}));  // a reply carries state too
  EXPECT_EQ(rig.joys().back()["b"], 4);
}

TEST(InputDecodingTest, TooShortReportsDoNotKeepTheControllerAlive) {
  for (std::size_t length : {12u, 13u}) {
    InputRig rig;
    rig.pad.setResponsive(false);
    for (int i = 0; i < 400; ++i) {  // 6 s of reports
      rig.pad.sendRaw(inputReport(0x30, length, 0x80));
      rig.loop.advance(0.015);
    }
    // The watchdog at 6 s finds over 5 s of silence unless the 13-byte reports counted; its
    // round begins with the device info, tried five times (the short reports are heard).
    EXPECT_EQ(rig.pad.subcommands(0x02).size(), length == 12 ? 5u : 0u) << length;
  }
}

TEST(InputDecodingTest, BatteryAndButtonBytes) {
  struct Case {
    uint8_t battery;
    Bytes buttons;
    int bat;
    bool chg;
    uint32_t b;
  };
  const std::vector<Case> cases{
      {0x90, {0x01, 0x00, 0x00}, 4, true, 1},
      {0x80, {0x00, 0x00, 0x80}, 4, false, 8388608},
      {0x10, {0x00, 0x01, 0x00}, 0, true, 256},
      {0xEF, {0xFF, 0xFF, 0xFF}, 7, false, 0xFFFFFF},  // low nibble is not battery
  };
  for (const auto& c : cases) {
    InputRig rig;
    rig.pad.sendRaw(inputReport(0x30, 49, c.battery, c.buttons));
    const auto joy = rig.joys().at(0);
    EXPECT_EQ(joy["bat"], c.bat) << int(c.battery);
    EXPECT_EQ(joy["chg"], c.chg) << int(c.battery);
    EXPECT_EQ(joy["b"], c.b) << int(c.battery);
  }
}

TEST(InputDecodingTest, EachSideReadsOnlyItsSticks) {
  struct Case {
    JoySide side;
    double lx, rx;
  };
  for (const auto& c :
       std::vector<Case>{{JoySide::left, 1, 0}, {JoySide::right, 0, -1}, {JoySide::pro, 1, -1}}) {
    InputRig rig(c.side);
    rig.pad.setLeftStick(3448, 2048);
    rig.pad.setRightStick(648, 2048);
    rig.pad.sendFullReport();
    const auto joy = rig.joys().at(0);
    EXPECT_EQ(joy["lx"], c.lx) << rawValue(c.side);
    EXPECT_EQ(joy["rx"], c.rx) << rawValue(c.side);
  }
}

TEST(InputDecodingTest, StickMovesReleasesAndRounding) {
  InputRig rig;
  auto joysAfter = [&](uint16_t x) {
    rig.pad.setLeftStick(x, 2048);
    rig.pad.sendFullReport();
    return rig.joys().size();
  };
  // Half way is exactly 0.5 (raw 2846); each raw step is about 0.00083.
  EXPECT_EQ(joysAfter(2846), 1u);
  EXPECT_EQ(rig.joys().back()["lx"], 0.5);
  EXPECT_EQ(joysAfter(2869), 1u);  // 0.5191: a step of 0.019 is not a move
  EXPECT_EQ(joysAfter(2871), 2u);  // 0.5208 from the reported 0.5: a move
  EXPECT_EQ(rig.joys().back()["lx"], 0.521);
  // Just outside the dead zone, then back in: a step below 0.02 that is still reported.
  EXPECT_EQ(joysAfter(2256), 3u);
  EXPECT_NEAR(rig.joys().back()["lx"].get<double>(), 0.01, 0.0005);
  EXPECT_EQ(joysAfter(2048), 4u);
  EXPECT_EQ(rig.joys().back()["lx"], 0.0);
  EXPECT_EQ(joysAfter(2100), 4u);  // wandering inside the dead zone is nothing
  EXPECT_EQ(joysAfter(1200), 5u);  // (848 / 1400 - 0.14) / 0.86 = 0.54153...
  EXPECT_EQ(rig.joys().back()["lx"], -0.542);
}

TEST(InputDecodingTest, ChargingAloneIsCarriedByTheNextEvent) {
  InputRig rig;
  rig.pad.setBattery(3, false);
  rig.pad.sendFullReport();
  rig.pad.setBattery(3, true);
  rig.pad.sendFullReport();
  EXPECT_EQ(rig.joys().size(), 1u);
  rig.pad.setButtons(0x08);
  rig.pad.sendFullReport();
  EXPECT_EQ(rig.joys().back()["chg"], true);
}

TEST(InputDecodingTest, BatteryChangeKeepsTheRestButAButtonEndsIt) {
  InputRig rig;
  rig.pad.setPose(MotionPose::lyingFlat());
  rig.pad.startStreaming();
  rig.loop.advance(3.5);
  ASSERT_TRUE(rig.device->resting());
  rig.sink.clear();

  rig.pad.setBattery(2, false);
  rig.loop.advance(0.1);
  EXPECT_EQ(rig.joys().size(), 1u);
  EXPECT_TRUE(rig.events("joy_motion").empty());
  EXPECT_TRUE(rig.device->resting());

  rig.sink.clear();
  rig.pad.setButtons(0x40);
  rig.loop.advance(0.015);
  const auto events = rig.sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            (Json{{"t", "joy_motion"}, {"side", "L"}, {"id", "pad-1"}, {"resting", false}}));
  EXPECT_EQ(events[1]["t"], "joy");
  EXPECT_FALSE(rig.device->resting());
}

StickCal stickCal(double centre, double reach) {
  return StickCal{.xCenter = centre,
                  .yCenter = centre,
                  .xMinBelow = reach,
                  .xMaxAbove = reach,
                  .yMinBelow = reach,
                  .yMaxAbove = reach};
}

TEST(InputDecodingTest, StickCalibrationReplies) {
  const StickCal factoryLeft = stickCal(2000, 1300);
  const StickCal factoryRight = stickCal(2100, 1200);
  const StickCal userLeft = stickCal(1900, 1100);
  const StickCal userRight = stickCal(2200, 1000);
  const auto lb = [](const StickCal& c) { return VirtualJoyCon::leftStickBlock(c); };
  const auto rb = [](const StickCal& c) { return VirtualJoyCon::rightStickBlock(c); };
  const Bytes erased(9, 0xFF);

  struct Case {
    const char* what;
    std::function<void(VirtualJoyCon&)> flash;
    StickCal left, right;
  };
  const std::vector<Case> cases{
      {"factory both halves, on a left Joy-Con too",
       [&](VirtualJoyCon& p) { p.setFactoryStickCal(lb(factoryLeft), rb(factoryRight)); },
       factoryLeft, factoryRight},
      {"erased right half",
       [&](VirtualJoyCon& p) { p.setFactoryStickCal(lb(factoryLeft), erased); }, factoryLeft,
       StickCal{}},
      {"user areas without marker",
       [&](VirtualJoyCon& p) {
         p.setFactoryStickCal(lb(factoryLeft), rb(factoryRight));
         p.setUserStickCal(lb(userLeft), rb(userRight), false);
       },
       factoryLeft, factoryRight},
      {"user left only",
       [&](VirtualJoyCon& p) {
         p.setFactoryStickCal(lb(factoryLeft), rb(factoryRight));
         p.setUserStickCal(lb(userLeft), {});
       },
       userLeft, factoryRight},
      {"user both",
       [&](VirtualJoyCon& p) {
         p.setFactoryStickCal(lb(factoryLeft), rb(factoryRight));
         p.setUserStickCal(lb(userLeft), rb(userRight));
       },
       userLeft, userRight},
      {"implausible user block",
       [&](VirtualJoyCon& p) {
         p.setFactoryStickCal(lb(factoryLeft), rb(factoryRight));
         p.setUserStickCal(lb(stickCal(500, 1000)), {});
       },
       factoryLeft, factoryRight},
      {"everything erased", [](VirtualJoyCon& p) { p.eraseCalibration(); }, StickCal{}, StickCal{}},
  };
  for (const auto& c : cases) {
    DeviceRig rig(JoySide::left);
    c.flash(rig.pad);
    rig.startAndSettle();
    EXPECT_EQ(rig.device->leftCal(), c.left) << c.what;
    EXPECT_EQ(rig.device->rightCal(), c.right) << c.what;
  }
}

TEST(InputDecodingTest, StickCalibrationShapesTheReportedPosition) {
  DeviceRig rig(JoySide::left);
  rig.pad.setUserStickCal(VirtualJoyCon::leftStickBlock(stickCal(1900, 1100)), {});
  rig.startAndSettle();
  rig.pad.setLeftStick(1900 + 1100, 1900);  // full right for this stick
  rig.pad.sendFullReport();
  EXPECT_EQ(rig.events("joy").back()["lx"], 1.0);
  EXPECT_EQ(rig.events("joy").back()["ly"], 0.0);
}

TEST(InputDecodingTest, MotionCalibrationReplies) {
  const ImuCal factory{.accOrigin = {10, 20, 30},
                       .accSens = {16000, 16100, 16200},
                       .gyroOrigin = {5, -6, 7},
                       .gyroSens = {13000, 13100, 13200}};
  const ImuCal user{.accOrigin = {-1, -2, -3},
                    .accSens = {1, 1, 1},  // never used from the user area
                    .gyroOrigin = {-8, 9, -10},
                    .gyroSens = {1, 1, 1}};
  {
    DeviceRig rig(JoySide::right);
    rig.pad.setFactoryImuCal(VirtualJoyCon::imuBlock(factory));
    rig.startAndSettle();
    EXPECT_EQ(rig.device->imuCal(), factory);
    EXPECT_EQ(rig.device->gyroBias(), factory.gyroOrigin);
  }
  {
    DeviceRig rig(JoySide::right);
    rig.pad.setFactoryImuCal(VirtualJoyCon::imuBlock(factory));
    rig.pad.setUserImuCal(VirtualJoyCon::imuBlock(user));
    rig.startAndSettle();
    ImuCal expected = factory;
    expected.accOrigin = user.accOrigin;
    expected.gyroOrigin = user.gyroOrigin;
    EXPECT_EQ(rig.device->imuCal(), expected);
    EXPECT_EQ(rig.device->gyroBias(), user.gyroOrigin);
  }
  {
    DeviceRig rig(JoySide::right);
    rig.pad.setFactoryImuCal(VirtualJoyCon::imuBlock(factory));
    rig.pad.setUserImuCal(VirtualJoyCon::imuBlock(user), false);
    rig.startAndSettle();
    EXPECT_EQ(rig.device->imuCal(), factory);
  }
  {
    DeviceRig rig(JoySide::right);
    rig.pad.eraseCalibration();
    rig.startAndSettle();
    EXPECT_EQ(rig.device->imuCal(), ImuCal{});
    EXPECT_EQ(rig.device->gyroBias(), (JoyConDevice::Vec3{0, 0, 0}));
  }
}

// A user block whose origins reach the sensitivities would divide motion by zero (or turn it
// round): every pointer step would be lost to NaN, or gravity would be NaN and the pointer dead.
TEST(InputDecodingTest, UserMotionBlockLeavingNoSensitivitySpanIsIgnored) {
  const ImuCal factory;
  struct Case {
    const char* what;
    ImuCal user;
  };
  const Case cases[] = {
      {"gyroscope origin at its sensitivity", {.gyroOrigin = factory.gyroSens}},
      {"accelerometer origin at its sensitivity", {.accOrigin = factory.accSens}},
      {"accelerometer origin past its sensitivity", {.accOrigin = {30000, 0, 0}}},
  };
  for (const auto& c : cases) {
    DeviceRig rig(JoySide::right);
    rig.pad.setFactoryImuCal(VirtualJoyCon::imuBlock(factory));
    rig.pad.setUserImuCal(VirtualJoyCon::imuBlock(c.user));
    rig.pad.setPose(MotionPose::rotating({0, 0, 1}, 90));
    rig.startAndSettle();
    EXPECT_EQ(rig.device->imuCal(), factory) << c.what;

    rig.device->stream(1);
    for (int i = 0; i < 10; ++i) {
      rig.pad.sendFullReport();
      rig.loop.advance(0.015);
    }
    const auto steps = rig.events("joy_gyro");
    ASSERT_EQ(steps.size(), 10u) << c.what;  // the sink drops what cannot be written
    EXPECT_NE(steps.back()["yaw"].get<double>(), 0.0) << c.what;
  }
}

TEST(InputDecodingTest, MalformedRepliesContributeOnlyTheirHeader) {
  InputRig rig(JoySide::pro);
  const StickCal cal = stickCal(2000, 1300);
  auto reply = [&](uint8_t subcommand, uint8_t declared) {
    Bytes r = inputReport(0x21, 49, 0x80, {0x01, 0, 0});
    r[14] = subcommand;
    r[15] = 0x3D, r[16] = 0x60;  // factory stick area
    r[19] = declared;
    const auto left = VirtualJoyCon::leftStickBlock(cal);
    std::copy(left.begin(), left.end(), r.begin() + 20);
    std::copy(left.begin(), left.end(), r.begin() + 29);
    return r;
  };
  rig.pad.sendRaw(reply(0x10, 30));  // runs past the end of the report
  rig.pad.sendRaw(reply(0x11, 18));  // not a flash read
  rig.pad.sendRaw(reply(0x10, 17));  // too few bytes for the area
  EXPECT_EQ(rig.device->leftCal(), StickCal{});
  EXPECT_EQ(rig.joys().size(), 1u);  // the header still counts
  rig.pad.sendRaw(reply(0x10, 18));
  EXPECT_EQ(rig.device->leftCal(), cal);
}

TEST(InputDecodingTest, SimpleReportsAskForFullModeOneRequestAtATime) {
  DeviceRig rig(JoySide::left);
  rig.pad.ignoreFullModeRequests();  // answers, and stays in simple mode
  rig.pad.setReplyDelay(0.05);
  rig.device->start();
  // Asked once for a flood, behind the device info; that request stands for the start-up's own.
  for (std::size_t length = 1; length <= 10; ++length) rig.pad.sendRaw(Bytes(length, 0x3F));
  rig.loop.advance(2);
  EXPECT_EQ(rig.pad.subcommands(0x03).size(), 1u);
  // The next flood queues exactly one more; a flood while that one waits for its reply adds
  // nothing.
  for (int i = 0; i < 1000; ++i) rig.pad.sendRaw(Bytes{0x3F});
  rig.loop.advance(0.03);
  for (int i = 0; i < 1000; ++i) rig.pad.sendRaw(Bytes{0x3F});
  rig.loop.advance(0.5);
  EXPECT_EQ(rig.pad.subcommands(0x03).size(), 2u);
  EXPECT_TRUE(rig.sink.ofType("log").empty());
}

TEST(InputDecodingTest, APadStuckInSimpleModeIsNamedOnceAndAskedOnceARound) {
  DeviceRig rig(JoySide::right);
  rig.pad.ignoreFullModeRequests();
  rig.pad.startStreaming();  // 0x3F every 15 ms, forever
  rig.device->start();
  const auto requests = [&] { return rig.pad.subcommands(0x03).size(); };
  const auto notices = [&] { return rig.sink.ofType("log").size(); };
  rig.loop.advance(3.0);
  // A watchdog round of asking at every turn: no notice yet.
  const std::size_t asked = requests();
  EXPECT_GE(asked, 10u);
  EXPECT_EQ(notices(), 0u);
  rig.loop.advance(0.1);
  ASSERT_EQ(notices(), 1u);
  EXPECT_EQ(rig.sink.ofType("log")[0]["msg"],
            "Joy-Con 一直停在简易报告模式，不发按键和摇杆。请拔下后重新连接手柄");
  // From then on, once a watchdog period (besides the watchdog's own round).
  const std::size_t after = requests();
  rig.loop.advance(9.0);
  EXPECT_LE(requests() - after, 2u * 3u);
  EXPECT_GE(requests() - after, 3u);
  EXPECT_EQ(notices(), 1u);
}

// A left Joy-Con whose factory stick centre sits 500 below the default one, held at full
// right: 1.0 by its own calibration; by the defaults (2948 - 2048) / 1400 = 0.643, which the
// 0.14 dead zone rescales to (0.643 - 0.14) / 0.86 = 0.585.
struct OffCentreRig : DeviceRig {
  OffCentreRig() : DeviceRig(JoySide::left) {
    StickCal cal;
    cal.xCenter = 1548;
    pad.setFactoryStickCal(VirtualJoyCon::leftStickBlock(cal), VirtualJoyCon::rightStickBlock(cal));
    pad.setButtons(0x08);
    pad.setLeftStick(1548 + 1400, 2048);
    pad.startStreaming();
  }
  std::size_t factoryStickReads() const {
    std::size_t n = 0;
    for (const auto& r : pad.subcommands(0x10)) n += r.payload()[0] == 0x3D ? 1 : 0;
    return n;
  }
};

TEST(InputDecodingTest, SticksWaitForTheirCalibrationButButtonsGoAtOnce) {
  const struct {
    const char* what;
    int lost;  // factory stick reads the controller drops
    double fullRight;
  } cases[] = {
      {"read at once", 0, 1.0},
      {"first read lost, asked again", 1, 1.0},
      {"answered at the last try", 4, 1.0},
      {"all five lost: given up, the defaults", 5, 0.585},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OffCentreRig rig;
    for (int i = 0; i < c.lost; ++i) rig.pad.dropOnce(0x10, {0x3D, 0x60});
    rig.device->start();
    rig.loop.advance(1.0);
    EXPECT_EQ(rig.factoryStickReads(), static_cast<std::size_t>(std::min(c.lost + 1, 5)));
    const auto joys = rig.events("joy");
    ASSERT_GE(joys.size(), 2u);
    EXPECT_EQ(joys.front()["b"], 0x08) << "buttons need no calibration";
    EXPECT_EQ(joys.front()["lx"], 0.0);
    EXPECT_EQ(joys.back()["lx"], c.fullRight);
    for (const auto& joy : joys) {
      EXPECT_TRUE(joy["lx"] == 0.0 || joy["lx"] == c.fullRight) << joy.dump();
      EXPECT_EQ(joy["ly"], 0.0);
    }
  }
}

TEST(InputDecodingTest, ASlowPadGetsEachSubcommandAsOftenAsItsDelayNeedsAndNoDefaultSticks) {
  // Replies 70 ms after each send (before the 100 ms resend), 130 ms (after it: the reply to
  // the first send answers, no third) and 400 ms (after the fourth send).
  const struct {
    double delay;
    std::size_t sendsEach;
  } cases[] = {{0.07, 1}, {0.13, 2}, {0.4, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    OffCentreRig rig;
    rig.pad.setReplyDelay(c.delay);
    rig.device->start();
    rig.loop.advance(8.0);
    std::map<Bytes, std::size_t> sends;
    for (const auto& r : rig.pad.subcommands()) {
      Bytes key{r.subcommand()};
      key.insert(key.end(), r.payload().begin(), r.payload().begin() + 5);
      ++sends[key];
    }
    EXPECT_EQ(sends.size(), 11u) << "a left Joy-Con's whole sequence (no HOME light)";
    for (const auto& [key, n] : sends) {
      // Only what awaits a reply is sent again; lights and HOME light go once.
      const bool awaited = key[0] != 0x30 && key[0] != 0x38;
      EXPECT_EQ(n, awaited ? c.sendsEach : 1u) << int(key[0]) << " " << int(key[1]);
    }
    const auto joys = rig.events("joy");
    ASSERT_FALSE(joys.empty());
    for (const auto& joy : joys) {
      EXPECT_TRUE(joy["lx"] == 0.0 || joy["lx"] == 1.0) << "never the defaults' 0.585";
    }
    EXPECT_EQ(joys.back()["lx"], 1.0);
  }
}

// The factory stick parameters' worked bytes of the public notes (values 019 4CD, AE E14,
// 2EE 2EE, 2EE 2EE, AB4 AB4, 496 496): a dead zone of 0xAE = 174 raw. Against the default
// reach of 1400 that is 174 / 1400; a stick at half its reach (raw 2748) then reads
// (700 - 174) / (1400 - 174) = 0.429 instead of 0.419 with 0.14.
TEST(InputDecodingTest, TheStickUsesThePadsOwnDeadZone) {
  const Bytes params{0x19, 0xD0, 0x4C, 0xAE, 0x40, 0xE1, 0xEE, 0xE2, 0x2E,
                     0xEE, 0xE2, 0x2E, 0xB4, 0x4A, 0xAB, 0x96, 0x64, 0x49};
  const Bytes erased(18, 0xFF);
  const struct {
    const char* what;
    Bytes right;
    int lost;  // right-stick parameter reads dropped
    double half;
  } cases[] = {
      {"the notes' block", params, 0, 0.429},
      {"erased", erased, 0, 0.419},
      {"unreadable", params, 5, 0.419},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRig rig(JoySide::right);
    rig.pad.setStickParams(erased, c.right);
    for (int i = 0; i < c.lost; ++i) rig.pad.dropOnce(0x10, {0x98, 0x60});
    rig.pad.setRightStick(2748, 2048);
    rig.pad.startStreaming();
    rig.device->start();
    rig.loop.advance(2.0);
    const auto joys = rig.events("joy");
    ASSERT_FALSE(joys.empty());
    EXPECT_EQ(joys.back()["rx"], c.half);
    for (const auto& joy : joys) EXPECT_TRUE(joy["rx"] == 0.0 || joy["rx"] == c.half);
  }
}

TEST(InputDecodingTest, MotionWaitsForItsCalibrationReads) {
  DeviceRig rig(JoySide::right);
  rig.pad.setPose(MotionPose::rotating({0, 0, 1}, 90));
  rig.pad.dropOnce(0x10, {0x20, 0x60});  // the factory motion calibration, lost once
  rig.pad.startStreaming();
  rig.device->start();
  rig.device->stream(10);
  std::optional<double> firstGyro;
  for (int step = 0; step < 200 && !firstGyro; ++step) {
    rig.loop.advance(0.005);
    if (!rig.events("joy_gyro").empty()) firstGyro = rig.loop.now();
  }
  ASSERT_TRUE(firstGyro);
  // After the retried factory read and the user read behind it, both answered.
  std::vector<double> imuReads;
  for (const auto& r : rig.pad.subcommands(0x10)) {
    if (r.payload()[0] == 0x20 || r.payload()[0] == 0x26) imuReads.push_back(r.at);
  }
  ASSERT_EQ(imuReads.size(), 3u);
  EXPECT_GE(*firstGyro, imuReads.back());
  EXPECT_TRUE(rig.events("joy_motion").empty());
}

}  // namespace
}  // namespace quorvel::test
