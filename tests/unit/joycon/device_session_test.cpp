// Start-up sequence, silence watchdog, shutdown and destruction of one controller.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "device_rig.h"

namespace quorvel::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes head(std::span<const uint8_t> payload, std::size_t n) {
  return Bytes(payload.begin(), payload.begin() + n);
}

TEST(DeviceSessionTest, StartUpSequencePerSide) {
  struct Case {
    JoySide side;
    Bytes ids;
    uint8_t lights;
  };
  const Bytes common{0x02, 0x03, 0x10, 0x10, 0x10, 0x10, 0x30, 0x48, 0x40, 0x10, 0x10};
  Bytes withHome = common;
  withHome.push_back(0x38);
  for (const auto& c : std::vector<Case>{{JoySide::left, common, 0x01},
                                         {JoySide::right, withHome, 0x02},
                                         {JoySide::pro, withHome, 0x01}}) {
    SCOPED_TRACE(std::string(rawValue(c.side)));
    DeviceRig rig(c.side);
    rig.device->start();
    rig.loop.advance(1.0);

    const auto subs = rig.pad.subcommands();
    Bytes ids;
    for (const auto& s : subs) ids.push_back(s.subcommand());
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(head(subs[0].payload(), 1), Bytes{0x00});  // device info takes no argument
    EXPECT_EQ(head(subs[1].payload(), 1), Bytes{0x30});
    EXPECT_EQ(head(subs[2].payload(), 5), (Bytes{0x3D, 0x60, 0x00, 0x00, 0x12}));
    EXPECT_EQ(head(subs[3].payload(), 5), (Bytes{0x10, 0x80, 0x00, 0x00, 0x16}));
    EXPECT_EQ(head(subs[4].payload(), 5), (Bytes{0x86, 0x60, 0x00, 0x00, 0x12}));
    EXPECT_EQ(head(subs[5].payload(), 5), (Bytes{0x98, 0x60, 0x00, 0x00, 0x12}));
    EXPECT_EQ(head(subs[9].payload(), 5), (Bytes{0x20, 0x60, 0x00, 0x00, 0x18}));
    EXPECT_EQ(head(subs[10].payload(), 5), (Bytes{0x26, 0x80, 0x00, 0x00, 0x1A}));
    if (c.side != JoySide::left) {
      EXPECT_EQ(head(subs[11].payload(), 5), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00}));
    }
    for (std::size_t i = 1; i < subs.size(); ++i) {
      EXPECT_NEAR(subs[i].at - subs[i - 1].at, 0.06, 1e-9) << "subcommand " << i;
    }
    // The controller did what it was told, and the schedule went idle (the watchdog remains).
    EXPECT_EQ(rig.pad.reportMode(), VirtualJoyCon::ReportMode::full);
    EXPECT_EQ(rig.pad.playerLights(), c.lights);
    EXPECT_TRUE(rig.pad.vibrationEnabled());
    EXPECT_TRUE(rig.pad.imuEnabled());
    EXPECT_EQ(rig.loop.armedTimers(), 1u);
  }
}

TEST(DeviceSessionTest, TheDeviceInfosTypeDecidesSticksAxesAndHomeLight) {
  // A Joy-Con sold as a Pro Controller by its product id, a licensed third-party pad, a pad
  // that reports no type, and one that never answers the device info.
  const struct {
    const char* what;
    std::optional<uint8_t> type;  // none: the device info is never answered
    bool homeLight;
    bool rightStickRead;
  } cases[] = {
      {"Pro Controller", 0x03, true, true},
      {"left Joy-Con behind a Pro product id", 0x01, false, false},
      {"licensed Pro Controller", 0x06, false, true},
      {"unknown type", 0x00, false, true},
      {"no device info", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRig rig(JoySide::pro);
    if (c.type) {
      rig.pad.setDeviceType(*c.type);
    } else {
      for (int i = 0; i < 5; ++i) rig.pad.dropOnce(0x02);
    }
    rig.pad.setLeftStick(3448, 2048);  // full right
    rig.pad.setRightStick(648, 2048);  // full left
    rig.pad.startStreaming();
    rig.device->start();
    rig.loop.advance(2.0);
    EXPECT_EQ(rig.pad.subcommands(0x02).size(), c.type ? 1u : 5u);
    EXPECT_EQ(rig.pad.subcommands(0x38).size(), c.homeLight ? 1u : 0u);
    const Json last = rig.events("joy").back();
    EXPECT_EQ(last["side"], "P");  // what the parent was told at arrival
    EXPECT_EQ(last["lx"], 1.0);
    EXPECT_EQ(last["rx"], c.rightStickRead ? -1.0 : 0.0);
    rig.device->shutdown();
    EXPECT_EQ(rig.received().back().isSubcommand(), c.homeLight);
  }
}

TEST(DeviceSessionTest, PlayerLightFromIndex) {
  struct Case {
    int index;
    uint8_t lights;
  };
  for (const auto& c : std::vector<Case>{{0, 0x01}, {1, 0x02}, {5, 0x02}, {-1, 0x00}, {-4, 0x01}}) {
    DeviceRig rig(JoySide::left, c.index);
    rig.device->start();
    rig.loop.advance(1.0);
    const auto lights = rig.pad.subcommands(0x30);
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(lights[0].payload()[0], c.lights) << c.index;
  }
}

TEST(DeviceSessionTest, WatchdogRepeatsStartUpWhileSilent) {
  DeviceRig rig(JoySide::right);
  rig.pad.setResponsive(false);  // sends nothing at all
  rig.device->start();
  auto rounds = [&] { return rig.pad.subcommands(0x02).size(); };

  // A round to a pad that has sent nothing: its device info, once; nothing else follows it.
  rig.loop.advance(5.9);  // the firing at 3 s finds exactly 3 s of silence: not yet
  EXPECT_EQ(rounds(), 1u);
  EXPECT_EQ(rig.pad.subcommands().size(), 1u);
  rig.loop.advance(1.1);
  EXPECT_EQ(rounds(), 2u);
  rig.loop.advance(3.0);
  EXPECT_EQ(rounds(), 3u);
  EXPECT_EQ(rig.pad.subcommands().size(), 3u);
}

TEST(DeviceSessionTest, WatchdogStaysQuietWhileReportsFlow) {
  DeviceRig rig(JoySide::left);
  rig.pad.startStreaming();
  rig.device->start();
  rig.loop.advance(10);
  EXPECT_EQ(rig.pad.subcommands(0x02).size(), 1u);
  EXPECT_EQ(rig.pad.subcommands(0x03).size(), 1u);
}

TEST(DeviceSessionTest, SimpleModeCountsAsSilence) {
  DeviceRig rig(JoySide::left);
  rig.pad.setResponsive(false);  // never leaves simple mode
  rig.device->start();
  rig.loop.advance(1.0);
  for (int i = 0; i < 3; ++i) rig.pad.sendReport();  // three 0x3F reports at once
  rig.loop.advance(5.5);
  // The reports were heard, so what waits is tried five times: the round's device info (at 0 it
  // was sent once, unheard; the reports bring its four other tries), then the direct
  // full-mode request for the three, which stands for the round's own. The watchdog's round
  // at 6 s, heard nothing since, drops what is left of the first and sends its device info once.
  EXPECT_EQ(rig.pad.subcommands(0x02).size(), 5u + 1u);
  EXPECT_EQ(rig.pad.subcommands(0x03).size(), 5u);
}

TEST(DeviceSessionTest, ShutdownSendsOneFinalReportAndDropsTheRest) {
  for (JoySide side : {JoySide::left, JoySide::right, JoySide::pro}) {
    SCOPED_TRACE(std::string(rawValue(side)));
    DeviceRig rig(side);
    rig.device->start();  // its sequence is still queued
    rig.loop.advance(0.1);
    rig.device->play(rumbleFrames(rumbleSegments({{600, 160, 320, 0.8}})), 1, false);
    rig.pad.clearReceived();

    rig.device->shutdown();
    rig.loop.advance(2.0);

    ASSERT_EQ(rig.received().size(), 1u);
    const auto& last = rig.received()[0];
    EXPECT_EQ(last.rumble(), quietFrame);
    if (side == JoySide::left) {
      EXPECT_TRUE(last.isRumbleOnly());
    } else {
      ASSERT_TRUE(last.isSubcommand());
      EXPECT_EQ(last.subcommand(), 0x38);
      EXPECT_EQ(head(last.payload(), 5), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00}));
    }
    EXPECT_EQ(rig.loop.armedTimers(), 1u);  // only the watchdog: no tick runs
  }
}

TEST(DeviceSessionTest, DestructionCancelsEverythingAndSendsNothing) {
  DeviceRig rig(JoySide::right);
  rig.pad.startStreaming();
  rig.device->start();
  rig.loop.advance(0.1);
  rig.device->play(rumbleFrames(rumbleSegments({{600, 160, 320, 0.8}})), 1, false);
  rig.device->locate(1);
  rig.device->stream(10);
  rig.pad.clearReceived();
  rig.sink.clear();

  rig.device.reset();
  rig.loop.advance(5);  // reports keep coming from the controller; timers would have fired

  EXPECT_TRUE(rig.received().empty());
  EXPECT_TRUE(rig.sink.events().empty());
  EXPECT_EQ(rig.loop.armedTimers(), 1u);  // the controller's own stream timer
}

}  // namespace
}  // namespace quorvel::test
