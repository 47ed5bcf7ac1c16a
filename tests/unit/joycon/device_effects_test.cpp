// Feedback effects: a rumble tone, player lights, the HOME light and locate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "device_rig.h"
#include "joycon/home_led.h"

namespace quorvel::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the first n bytes, leaving out whatever follows them; the payload must be at least that
// long.
Bytes head(std::span<const uint8_t> payload, std::size_t n) {
  return Bytes(payload.begin(), payload.begin() + n);
}

// Reports with a subcommand carry a rumble frame too, so they count here like rumble-only ones.
std::vector<RumbleFrame> framesOf(const std::vector<ReceivedReport>& reports) {
  std::vector<RumbleFrame> frames;
  for (const auto& r : reports) frames.push_back(r.rumble());
  return frames;
}

// 80 ms is 5.33 frames of 15 ms and plays as 5. The expected frame is spelled out in bytes, so the
// encoding is checked along with the count.
TEST(EffectsTest, ToneIsItsFramesAndAQuietOne) {
  DeviceRig rig(JoySide::left);
  rig.device->rumble({.point = {.lowHz = 160, .highHz = 320, .amplitude = 0.5}, .ms = 80});
  rig.loop.advance(1);
  std::vector<RumbleFrame> expected(5, RumbleFrame{0x00, 0x89, 0x40, 0x62});
  expected.push_back(quietFrame);
  EXPECT_EQ(framesOf(rig.received()), expected);
}

TEST(EffectsTest, ToneGivesWayToLocateAndToRest) {
  DeviceRig rig(JoySide::right);
  rig.device->locate(1);
  // Lets the locate take the motors before the weaker tone is tried.
  rig.loop.advance(0);
  rig.device->rumble({.point = {.lowHz = 160, .highHz = 320, .amplitude = 0.2},
                      .ms = 200});  // priority 1 under the locate's 9
  rig.loop.advance(1);
  for (const auto& frame : framesOf(rig.received())) {
    EXPECT_NE(frame, encodeRumble(160, 320, 0.2));
  }

  DeviceRig still(JoySide::left);
  still.pad.startStreaming();
  still.startAndSettle();
  // Stillness has to last three seconds before the controller counts as resting.
  still.loop.advance(3.5);
  ASSERT_TRUE(still.device->resting());
  still.pad.clearReceived();
  still.device->rumble({.point = {.lowHz = 160, .highHz = 320, .amplitude = 0.5}, .ms = 80});
  still.loop.advance(1);
  // At rest the tone is dropped whole, without even a closing quiet frame.
  EXPECT_TRUE(still.received().empty());

  // Finding a controller that lies on the table is what locate is for: it is forced.
  still.device->locate(0.3);
  still.loop.advance(0.2);
  const auto frames = framesOf(still.received());
  // The loud part of a pulse is 12 frames or 180 ms, so it fits completely into the 0.2 s that
  // have passed.
  EXPECT_EQ(std::count(frames.begin(), frames.end(), encodeRumble(600, 1200, 1.0)), 12);
}

// A pulse is 20 frames of 15 ms, or 0.3 s, and the duration becomes whole pulses between 1 and 30:
// 3 s gives 10, zero and negative values give 1, 100 s is cut to 30, and 0.45 s, one and a half
// pulses, gives 2.
TEST(EffectsTest, LocatePulsesAndRestoreTime) {
  struct Case {
    double seconds;
    std::size_t pulses;
  };
  const RumbleFrame buzz = encodeRumble(600, 1200, 1.0);
  for (const auto& c : std::vector<Case>{{3, 10}, {0, 1}, {-5, 1}, {100, 30}, {0.45, 2}}) {
    SCOPED_TRACE(c.seconds);
    DeviceRig rig(JoySide::left);
    const double t0 = rig.loop.now();
    rig.device->locate(c.seconds);
    // The longest case restores at 30 * 0.3 + 0.1 = 9.1 s, so 12 s covers them all.
    rig.loop.advance(12);

    // Every tick carries one frame; each pulse is 12 frames of full rumble and 8 quiet ones,
    // so the sequence ends quiet and needs no closing frame. The restore comes later.
    const double restoreAt = t0 + 0.3 * c.pulses + 0.1;
    std::vector<ReceivedReport> playing;
    for (const auto& r : rig.received()) {
      // The restore's own report carries a frame as well and must not be counted; the millisecond
      // absorbs rounding in the times.
      if (r.at < restoreAt - 0.001) playing.push_back(r);
    }
    const auto frames = framesOf(playing);
    // The count is exact although the flash command went out in the same span, because that
    // subcommand travels in the same report as a rumble frame.
    ASSERT_EQ(frames.size(), 20 * c.pulses);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i], i % 20 < 12 ? buzz : quietFrame) << i;
    }
    const auto lights = rig.pad.subcommands(0x30);
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].payload()[0], 0xF0);
    EXPECT_NEAR(lights[0].at - t0, 0, 1e-9);
    EXPECT_EQ(lights[1].payload()[0], 0x01);
    EXPECT_NEAR(lights[1].at, restoreAt, 1e-6);
  }
}

// A left Joy-Con gets only the two player light commands. The others also blink the HOME light and
// then return it to the stored mode, each time right after the player lights. The restored player
// light differs by side: 0x02 for the right Joy-Con, 0x01 for the Pro.
TEST(EffectsTest, LocateHomeLightPerSide) {
  const Bytes blink{0x28, 0xF0, 0xF0, 0x01, 0x01};
  const Bytes dark{0x01, 0x00, 0x00, 0x00, 0x00};
  {
    DeviceRig rig(JoySide::left);
    rig.device->locate(1);
    rig.loop.advance(2);
    const auto subs = rig.pad.subcommands();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].subcommand(), 0x30);
    EXPECT_EQ(subs[1].subcommand(), 0x30);
  }
  for (JoySide side : {JoySide::right, JoySide::pro}) {
    DeviceRig rig(side);
    rig.device->locate(1);
    rig.loop.advance(2);
    const auto subs = rig.pad.subcommands();
    ASSERT_EQ(subs.size(), 4u);
    EXPECT_EQ(subs[0].subcommand(), 0x30);
    EXPECT_EQ(subs[1].subcommand(), 0x38);
    EXPECT_EQ(head(subs[1].payload(), 5), blink);
    EXPECT_EQ(subs[2].payload()[0], side == JoySide::right ? 0x02 : 0x01);
    EXPECT_EQ(subs[3].subcommand(), 0x38);
    EXPECT_EQ(head(subs[3].payload(), 5), dark);  // "off" still: locate leaves homeMode alone
  }
}

// The restore is due at 3.1 s and the mode changes at 1 s. It must send the mode stored by then,
// not one captured when the locate began, or it would undo the newer choice.
TEST(EffectsTest, RestoreReadsTheHomeModeWhenItFires) {
  DeviceRig rig(JoySide::right);
  rig.device->locate(3);
  rig.loop.advance(1);
  rig.device->setHome(HomeLight::breathe);
  rig.loop.advance(3);
  const auto homes = rig.pad.subcommands(0x38);
  ASSERT_EQ(homes.size(), 3u);  // blink, breathe, then the restore
  EXPECT_EQ(head(homes[2].payload(), 5), (Bytes{0x2F, 0x10, 0xC1, 0x41, 0x42}));
}

TEST(EffectsTest, SetHomePerSide) {
  DeviceRig left(JoySide::left);
  left.device->setHome(HomeLight::blink);
  left.loop.advance(1);
  EXPECT_TRUE(left.received().empty());

  DeviceRig right(JoySide::right);
  right.device->setHome(HomeLight::off);  // stored, and dark again after the locate
  right.device->locate(0);
  // The shortest locate is still one pulse, with its restore at 0.4 s, so all three HOME commands
  // are out by now.
  right.loop.advance(1);
  const auto homes = right.pad.subcommands(0x38);
  ASSERT_EQ(homes.size(), 3u);
  EXPECT_EQ(head(homes[0].payload(), 5), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(head(homes[2].payload(), 5), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00}));

  // The start-up sequence sends the stored mode again.
  DeviceRig again(JoySide::pro);
  again.device->setHome(HomeLight::on);
  again.device->start();
  again.loop.advance(1);
  EXPECT_EQ(head(again.pad.homeLight(), 4), (Bytes{0x01, 0xF0, 0xF0, 0x00}));
}

// The restore returns to the start-up value 0x01, not to the 0x0F set in between. It is due 0.4 s
// after the locate, so the checks at 0.2 s and 0.5 s fall on either side of it.
TEST(EffectsTest, LocatePutsTheStartUpLightsBack) {
  DeviceRig rig(JoySide::left);
  rig.startAndSettle();
  rig.device->setLights(0x0F);
  rig.loop.advance(0.1);
  EXPECT_EQ(rig.pad.playerLights(), 0x0F);
  rig.device->locate(0.3);
  rig.loop.advance(0.2);
  EXPECT_EQ(rig.pad.playerLights(), 0xF0);
  rig.loop.advance(0.3);
  EXPECT_EQ(rig.pad.playerLights(), 0x01);
}

// Priority 10 beats the locate's 9, so all 100 frames (1.5 s) play and no pulse is heard. Flash
// and restore do not depend on winning the motors.
TEST(EffectsTest, LocateUnderAHigherSequenceStillFlashesAndRestores) {
  DeviceRig rig(JoySide::left);
  const RumbleFrame urgent = encodeRumble(200, 400, 0.6);
  rig.device->play(RumbleSequence(100, urgent), 10, false);
  rig.device->locate(0.3);
  rig.loop.advance(2);
  const auto frames = framesOf(rig.received());
  EXPECT_EQ(std::count(frames.begin(), frames.end(), urgent), 100);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), encodeRumble(600, 1200, 1.0)), 0);
  EXPECT_EQ(rig.pad.subcommands(0x30).size(), 2u);
}

// Each locate arms its own restore and a later one does not cancel it, so the light commands are
// flash, flash, restore, restore.
TEST(EffectsTest, OverlappingLocatesEachRestore) {
  DeviceRig rig(JoySide::left);
  rig.device->locate(0.3);  // restores at 0.4 s
  rig.loop.advance(0.2);
  rig.device->locate(0.3);  // replaces the rumble; restores at 0.6 s
  rig.loop.advance(1);
  const auto lights = rig.pad.subcommands(0x30);
  ASSERT_EQ(lights.size(), 4u);
  EXPECT_EQ(lights[3].payload()[0], 0x01);
  EXPECT_EQ(rig.loop.armedTimers(), 0u);  // fired restores leave nothing behind
}

}  // namespace
}  // namespace quorvel::test
