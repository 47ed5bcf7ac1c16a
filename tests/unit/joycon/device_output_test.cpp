// The 15 ms output schedule: rumble frames, paced subcommands and the closing quiet frame.
#include <gtest/gtest.h>

#include <vector>

#include "device_rig.h"

namespace quorvel::test {
namespace {

using Bytes = std::vector<uint8_t>;
// Seconds from one tick to the next. A schedule that was idle runs its first tick as soon as the
// loop advances by 0, so the loops below advance 0 once and kTick after that.
constexpr double kTick = 0.015;

// The third argument climbs by 0.05 per frame, so five frames run from 0.3 to 0.5 and a repeated,
// dropped or swapped frame shows up in a comparison.
RumbleSequence distinctFrames(std::size_t n) {
  RumbleSequence frames;
  for (std::size_t i = 0; i < n; ++i) frames.push_back(encodeRumble(160, 320, 0.3 + 0.05 * i));
  return frames;
}

// Three subcommands queued at once on an idle device leave at 0, 60 and 120 ms, four ticks of 15
// ms apart and in the order they were queued.
TEST(OutputScheduleTest, SubcommandsLeaveOnEveryFourthTick) {
  // Odd start offsets make the tick times inexact doubles; pacing must not slip a tick.
  for (double offset : {0.0, 0.007, 0.0133}) {
    SCOPED_TRACE(offset);
    DeviceRig rig(JoySide::right);
    rig.loop.advance(offset);
    const double t0 = rig.loop.now();
    rig.device->setLights(0x01);
    rig.device->setLights(0x02);
    rig.device->setLights(0x03);
    rig.loop.advance(1.0);

    const auto& sent = rig.received();
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_TRUE(sent[i].isSubcommand());
      // A subcommand that slipped by one tick would be 0.015 s off, far outside this tolerance.
      EXPECT_NEAR(sent[i].at - t0, 0.06 * i, 1e-9);
      EXPECT_EQ(sent[i].payload()[0], i + 1);
      // No sequence is playing, yet a subcommand report still carries rumble at bytes 2 to 9: the
      // same four bytes twice.
      EXPECT_EQ(Bytes(sent[i].bytes.begin() + 2, sent[i].bytes.begin() + 10),
                (Bytes{0x00, 0x01, 0x40, 0x40, 0x00, 0x01, 0x40, 0x40}));
    }
    // The device was never started, so no watchdog is armed and zero timers means the tick has
    // stopped itself once the queue ran empty.
    EXPECT_EQ(rig.loop.armedTimers(), 0u);
  }
}

TEST(OutputScheduleTest, SubcommandRidesOnTheFrameOfItsTick) {
  DeviceRig rig(JoySide::right);
  const auto frames = distinctFrames(5);
  rig.device->play(frames, 1, false);
  rig.device->setLights(0x0F);
  for (int tick = 0; tick < 6; ++tick) rig.loop.advance(tick == 0 ? 0 : kTick);

  const auto& sent = rig.received();
  ASSERT_EQ(sent.size(), 6u);
  // The light shares the report of frame 0 instead of taking one of its own, which is why five
  // frames and a closing quiet one make six reports, not seven.
  EXPECT_TRUE(sent[0].isSubcommand());
  EXPECT_EQ(sent[0].rumble(), frames[0]);
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_TRUE(sent[i].isRumbleOnly());
    EXPECT_EQ(sent[i].rumble(), frames[i]);
  }
  EXPECT_TRUE(sent[5].isRumbleOnly());
  EXPECT_EQ(sent[5].rumble(), quietFrame);
  EXPECT_EQ(rig.loop.armedTimers(), 0u);  // stopped at the end of tick 6
  rig.loop.advance(1);
  // sent refers to the controller's live log, so a report sent during the extra second would be
  // counted here.
  EXPECT_EQ(sent.size(), 6u);
}

TEST(OutputScheduleTest, QuietSequenceGetsNoExtraQuietFrame) {
  DeviceRig rig(JoySide::left);
  rig.device->play(RumbleSequence(5, quietFrame), 1, false);
  for (int tick = 0; tick < 5; ++tick) rig.loop.advance(tick == 0 ? 0 : kTick);
  // The last frame sent was already quiet, so the schedule stops after five reports without adding
  // a sixth.
  EXPECT_EQ(rig.received().size(), 5u);
  EXPECT_EQ(rig.loop.armedTimers(), 0u);

  // Ending on a quiet frame after loud ones owes nothing either.
  auto frames = distinctFrames(2);
  frames.push_back(quietFrame);
  rig.device->play(frames, 1, false);
  rig.loop.advance(1);
  // Five from the first sequence plus three from this one; a closing frame would have made it
  // nine.
  EXPECT_EQ(rig.received().size(), 8u);
}

TEST(OutputScheduleTest, PacketCounterRunsAcrossBothReportKinds) {
  DeviceRig rig(JoySide::right);
  // Thirty ticks leave room for all five lights, which go out on ticks 0, 4, 8, 12 and 16.
  rig.device->play(distinctFrames(30), 1, false);
  for (int i = 0; i < 5; ++i) rig.device->setLights(0x01);
  rig.loop.advance(1);

  const auto& sent = rig.received();
  ASSERT_EQ(sent.size(), 31u);  // 30 frames and the closing quiet one; lights ride along
  std::size_t subcommands = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // One counter serves both kinds and wraps after 15: report 16 carries 0 again, whether or not
    // it holds a subcommand.
    EXPECT_EQ(sent[i].packetNibble(), i % 16) << i;
    subcommands += sent[i].isSubcommand() ? 1 : 0;
  }
  EXPECT_EQ(subcommands, 5u);
}

TEST(OutputScheduleTest, PayloadIsCutAtThirtyEightBytes) {
  DeviceRig rig(JoySide::right);
  Bytes longPayload(40);
  for (std::size_t i = 0; i < longPayload.size(); ++i) longPayload[i] = static_cast<uint8_t>(i + 1);
  JoyConDeviceProbe::queue(*rig.device, 0x22, longPayload);
  rig.device->setLights(0xAB);
  rig.loop.advance(1);

  const auto& sent = rig.received();
  ASSERT_EQ(sent.size(), 2u);
  // Two leading bytes, eight of rumble, one subcommand id and 38 of payload make 49.
  EXPECT_EQ(sent[0].bytes.size(), 49u);
  EXPECT_EQ(sent[0].subcommand(), 0x22);
  EXPECT_EQ(Bytes(sent[0].payload().begin(), sent[0].payload().end()),
            Bytes(longPayload.begin(), longPayload.begin() + 38));
  EXPECT_EQ(sent[1].payload()[0], 0xAB);
  // The one-byte payload is filled up with zeros, so nothing of the longer payload before it leaks
  // into this report.
  EXPECT_EQ(Bytes(sent[1].payload().begin() + 1, sent[1].payload().end()), Bytes(37, 0));
}

TEST(OutputScheduleTest, PriorityRules) {
  DeviceRig rig(JoySide::right);
  const RumbleFrame high = encodeRumble(160, 320, 0.9);
  const RumbleFrame low = encodeRumble(160, 320, 0.2);
  const RumbleFrame replaced = encodeRumble(300, 600, 0.9);
  const RumbleFrame later = encodeRumble(100, 200, 0.4);

  rig.device->play(RumbleSequence(10, high), 9, false);
  rig.loop.advance(0);
  rig.device->play(RumbleSequence(10, low), 8, false);  // lower, if only by one: refused
  rig.device->play({}, 9, true);                        // empty: refused
  // Had either refused call taken effect, this second tick would no longer send the high frame.
  rig.loop.advance(kTick);
  EXPECT_EQ(rig.pad.lastRumble(), high);

  rig.device->play(RumbleSequence(3, replaced), 9, false);  // equal: replaces
  rig.loop.advance(3 * kTick);
  EXPECT_EQ(rig.pad.lastRumble(), replaced);
  rig.loop.advance(kTick);
  EXPECT_EQ(rig.pad.lastRumble(), quietFrame);  // the rest of the first sequence is gone

  // Priority 0 is below the 9 just played, but a finished sequence no longer holds its priority
  // against newcomers.
  rig.device->play(RumbleSequence(2, later), 0, false);  // finished: any priority plays
  rig.loop.advance(kTick);                               // a tick after the closing quiet frame
  EXPECT_EQ(rig.pad.lastRumble(), later);
}

TEST(OutputScheduleTest, RestingControllerPlaysOnlyWhenForced) {
  DeviceRig rig(JoySide::left);
  rig.pad.setPose(MotionPose::lyingFlat());
  rig.pad.startStreaming();
  rig.startAndSettle();
  rig.loop.advance(3.5);
  ASSERT_TRUE(rig.device->resting());
  rig.pad.clearReceived();

  const RumbleFrame buzz = encodeRumble(160, 320, 0.7);
  rig.device->play(RumbleSequence(4, buzz), 5, false);
  rig.loop.advance(0.2);
  // A refused sequence is dropped, not kept for later: not even a quiet frame goes out.
  EXPECT_TRUE(rig.received().empty());

  rig.device->play(RumbleSequence(4, buzz), 5, true);
  rig.loop.advance(0.2);
  // Four buzz frames and the closing quiet one.
  ASSERT_EQ(rig.received().size(), 5u);
  EXPECT_EQ(rig.received()[0].rumble(), buzz);
}

TEST(OutputScheduleTest, ARestingControllerObeysAStopWithinThePriorityRules) {
  DeviceRig rig(JoySide::right);
  // Turning at 30 degrees per second keeps the controller from resting, so the unforced play below
  // is accepted.
  rig.pad.setPose(MotionPose::rotating({0, 0, 1}, 30));
  rig.pad.startStreaming();
  rig.startAndSettle();
  const RumbleFrame buzz = encodeRumble(160, 320, 0.7);
  rig.device->play(RumbleSequence(800, buzz), 5, false);  // 12 s, started while moving
  rig.pad.setPose(MotionPose::lyingFlat());
  rig.loop.advance(3.5);
  ASSERT_TRUE(rig.device->resting());
  // Coming to rest does not cut off a sequence that is already playing; rest only affects what is
  // accepted afterwards.
  ASSERT_EQ(rig.pad.lastRumble(), buzz);

  rig.device->play(RumbleSequence(5, quietFrame), 4, false);  // a stop, but lower: refused
  rig.loop.advance(0.1);
  EXPECT_EQ(rig.pad.lastRumble(), buzz);

  // A sequence of nothing but quiet frames passes the rest check without being forced, though it
  // must still match the priority of 5 that is playing.
  rig.device->play(RumbleSequence(5, quietFrame), 5, false);  // equal, not forced: obeyed
  rig.pad.clearReceived();
  rig.loop.advance(kTick);
  ASSERT_FALSE(rig.received().empty());
  EXPECT_EQ(rig.received()[0].rumble(), quietFrame);

  // Priority 9 does not help here: rest refuses an unforced sequence with sound whatever its
  // priority, so the log holds only quiet frames.
  rig.device->play(RumbleSequence(3, buzz), 9, false);  // sound is still refused at rest
  rig.loop.advance(1.0);
  for (const auto& report : rig.received()) EXPECT_EQ(report.rumble(), quietFrame);
}

}  // namespace
}  // namespace quorvel::test
