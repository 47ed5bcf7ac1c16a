// The output schedule on its own, on the manual clock: what leaves, when, and in which report.
#include "joycon/output_schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "support/manual_loop.h"

namespace quorvel::test {
namespace {

using Bytes = std::vector<uint8_t>;
using joycon::Subcommand;

// Keeps every output report with the loop time it left at.
class RecordingHid final : public HidDevice {
 public:
  // Byte 0 is the report kind and byte 1 the packet count. Bytes 2 to 9 hold two four-byte rumble
  // halves. The 49-byte kind adds the subcommand id at byte 10 and its payload from byte 11.
  struct Report {
    double at;
    Bytes bytes;
    bool subcommand() const { return bytes.size() == 49 && bytes[0] == 0x01; }
    bool rumbleOnly() const { return bytes.size() == 10 && bytes[0] == 0x10; }
    // Reads the first rumble half only. The second half, bytes 6 to 9, is compared just once, in
    // the sixty-millisecond test below.
    RumbleFrame frame() const { return {bytes[2], bytes[3], bytes[4], bytes[5]}; }
  };
  explicit RecordingHid(const EventLoop& loop) : loop_(loop) {}
  // The handler is dropped, so no input arrives this way. Tests that need input call noteInput()
  // or handleReply() on the schedule themselves.
  void onInputReport(ReportHandler) override {}
  void writeOutputReport(std::span<const uint8_t> report) override {
    // Copies the bytes, since the span is only a view of the caller's buffer, and stamps them with
    // the loop time of the write, which the timing checks rely on.
    reports.push_back({loop_.now(), Bytes(report.begin(), report.end())});
  }
  std::vector<Report> reports;

 private:
  const EventLoop& loop_;
};

// Member order matters: the schedule is built from the loop and the HID, and the HID keeps a
// reference to the loop, so the loop must be built first and destroyed last.
struct ScheduleRig {
  ManualLoop loop;
  RecordingHid hid{loop};
  OutputSchedule schedule{loop, hid, Logger("joycon").about("pad")};
  const double t0 = loop.now();
  // Seconds since the rig was built, so expectations don't depend on where the manual clock
  // starts. An index past the last report throws instead of reading out of range.
  double at(std::size_t i) const { return hid.reports.at(i).at - t0; }
};

constexpr RumbleFrame kQuiet{0x00, 0x01, 0x40, 0x40};

// The amplitude rises by 0.05 a frame (five frames run from 0.3 to 0.5), so that a skipped,
// repeated or swapped frame shows when reports are compared by position.
RumbleSequence distinctFrames(std::size_t n) {
  RumbleSequence frames;
  for (std::size_t i = 0; i < n; ++i) frames.push_back(encodeRumble(160, 320, 0.3 + 0.05 * i));
  return frames;
}

TEST(OutputScheduleUnitTest, SubcommandsOnAnIdleScheduleLeaveSixtyMillisecondsApart) {
  ScheduleRig rig;
  // Each mask lives for one pass of the loop only, so the test relies on the schedule keeping its
  // own copy of the payload until the report leaves, up to 120 ms later.
  for (uint8_t mask : {1, 2, 3})
    rig.schedule.queueSubcommand(Subcommand::setPlayerLights, {&mask, 1});
  rig.loop.advance(1.0);

  ASSERT_EQ(rig.hid.reports.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& r = rig.hid.reports[i];
    EXPECT_NEAR(rig.at(i), 0.06 * static_cast<double>(i), 1e-9);
    EXPECT_TRUE(r.subcommand());
    EXPECT_EQ(Bytes(r.bytes.begin() + 2, r.bytes.begin() + 10),
              (Bytes{0x00, 0x01, 0x40, 0x40, 0x00, 0x01, 0x40, 0x40}));
    EXPECT_EQ(r.bytes[10], 0x30);
    EXPECT_EQ(r.bytes[11], i + 1);
  }
  // With nothing left to send, the schedule must stop by itself and leave no timer that would keep
  // waking the loop.
  EXPECT_FALSE(rig.schedule.running());
  EXPECT_EQ(rig.loop.armedTimers(), 0u);
}

TEST(OutputScheduleUnitTest, ASequenceCarriesTheSubcommandOfItsFirstTickAndEndsWithOneQuietFrame) {
  ScheduleRig rig;
  const auto frames = distinctFrames(5);
  ASSERT_TRUE(rig.schedule.play(frames, 1));
  const uint8_t mask = 0x0F;
  // Queued after play() but before the clock moves: both are due on the first tick and must share
  // one report. Had play() written its first frame at once, that frame would have left as rumble
  // only.
  rig.schedule.queueSubcommand(Subcommand::setPlayerLights, {&mask, 1});
  rig.loop.advance(1.0);

  const auto& sent = rig.hid.reports;
  // Five frames and the closing quiet one. The subcommand adds no report of its own, so the last
  // leaves at 5 x 15 = 75 ms.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_TRUE(sent[0].subcommand());
  EXPECT_EQ(sent[0].frame(), frames[0]);
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_TRUE(sent[i].rumbleOnly());
    EXPECT_EQ(sent[i].frame(), frames[i]);
  }
  EXPECT_TRUE(sent[5].rumbleOnly());
  EXPECT_EQ(sent[5].frame(), kQuiet);
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_NEAR(rig.at(i), 0.015 * double(i), 1e-9);
  EXPECT_EQ(rig.loop.armedTimers(), 0u);
}

// The closing frame is owed only after a frame that was not quiet. Five quiet frames are thus five
// reports, the last at 4 x 15 = 60 ms.
TEST(OutputScheduleUnitTest, AQuietSequenceOwesNoClosingFrame) {
  ScheduleRig rig;
  rig.schedule.play(RumbleSequence(5, kQuiet), 1);
  rig.loop.advance(1.0);
  ASSERT_EQ(rig.hid.reports.size(), 5u);
  for (const auto& r : rig.hid.reports) EXPECT_EQ(r.frame(), kQuiet);
  EXPECT_NEAR(rig.at(4), 0.06, 1e-9);
}

// A priority counts only while its sequence is playing: an offer then needs at least the same
// priority. Once the sequence has run out, its priority no longer blocks anything, so even -3 is
// taken after 9.
TEST(OutputScheduleUnitTest, PriorityDecidesWhetherASequenceIsReplaced) {
  const struct {
    const char* name;
    int64_t playing;  // priority of a long sequence under way
    int64_t offered;
    bool finishFirst;  // the first one has run out before the second comes
    bool taken;
  } cases[] = {
      {"lower is refused", 9, 1, false, false},     {"one lower is refused", 5, 4, false, false},
      {"equal replaces", 9, 9, false, true},        {"higher replaces", 1, 2, false, true},
      {"anything after the end", 9, 0, true, true}, {"negative after the end", 9, -3, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleRig rig;
    ASSERT_TRUE(rig.schedule.play(distinctFrames(10), c.playing));
    // Ten frames last 150 ms. After 30 ms three have gone and the sequence is still playing; after
    // 1 s it and its closing frame are over.
    rig.loop.advance(c.finishFirst ? 1.0 : 0.03);
    // Its frequencies differ from the 160 and 320 Hz of the first sequence, so finding it in a
    // report shows that the second one really played and that the result of play() was true to
    // what was sent.
    const RumbleFrame marker = encodeRumble(600, 1200, 1.0);
    EXPECT_EQ(rig.schedule.play(RumbleSequence(3, marker), c.offered), c.taken);
    rig.loop.advance(1.0);
    bool markerSent = false;
    for (const auto& r : rig.hid.reports) markerSent = markerSent || r.frame() == marker;
    EXPECT_EQ(markerSent, c.taken);
  }
}

// An empty sequence is refused even at priority 9 against 1. If it were taken, it would cut the
// playing one short; four frames and the closing one show that it did not.
TEST(OutputScheduleUnitTest, AnEmptySequenceChangesNothing) {
  ScheduleRig rig;
  const auto frames = distinctFrames(4);
  rig.schedule.play(frames, 1);
  EXPECT_FALSE(rig.schedule.play({}, 9));
  rig.loop.advance(1.0);
  ASSERT_EQ(rig.hid.reports.size(), 5u);
  EXPECT_EQ(rig.hid.reports[3].frame(), frames[3]);
}

// Holding treats the two kinds differently: a subcommand is kept for later, while rumble is
// refused outright and does not start late on release.
TEST(OutputScheduleUnitTest, HeldNothingLeavesAndRumbleIsRefusedUntilReleased) {
  ScheduleRig rig;
  rig.schedule.hold();
  const uint8_t mask = 0x01;
  rig.schedule.queueSubcommand(Subcommand::setPlayerLights, {&mask, 1});
  EXPECT_FALSE(rig.schedule.play(distinctFrames(3), 1));
  rig.loop.advance(1.0);
  EXPECT_TRUE(rig.hid.reports.empty());
  EXPECT_EQ(rig.loop.armedTimers(), 0u);

  rig.schedule.release();
  rig.loop.advance(1.0);
  ASSERT_EQ(rig.hid.reports.size(), 1u);  // the waiting subcommand, no rumble
  // The subcommand leaves at the moment of release, 1 s after the rig was built, without waiting
  // for a further tick.
  EXPECT_NEAR(rig.at(0), 1.0, 1e-9);
  EXPECT_EQ(rig.hid.reports[0].bytes[10], 0x30);
  EXPECT_EQ(rig.hid.reports[0].frame(), kQuiet);
}

TEST(OutputScheduleUnitTest, ClearDropsEverythingAndOwesNoQuietFrame) {
  ScheduleRig rig;
  rig.schedule.play(distinctFrames(20), 1);
  for (uint8_t id : {1, 2, 3}) rig.schedule.queueSubcommand(Subcommand{id}, {&id, 1});
  rig.loop.advance(0.03);  // three ticks: one subcommand and two frames
  ASSERT_EQ(rig.hid.reports.size(), 3u);
  // The last frame sent was not quiet, so a closing frame would normally follow at 45 ms. Clearing
  // cancels that too, along with the 17 frames and two subcommands still waiting.
  rig.schedule.clear();
  EXPECT_FALSE(rig.schedule.running());
  rig.loop.advance(2.0);
  EXPECT_EQ(rig.hid.reports.size(), 3u);
  EXPECT_EQ(rig.loop.armedTimers(), 0u);
  // Afterwards a new subcommand starts a fresh schedule at once.
  const uint8_t mask = 0x01;
  rig.schedule.queueSubcommand(Subcommand::setPlayerLights, {&mask, 1});
  // Advancing by zero runs what is due now without moving the clock, which shows that the new
  // subcommand does not wait for a tick.
  rig.loop.advance(0.0);
  ASSERT_EQ(rig.hid.reports.size(), 4u);
  EXPECT_EQ(rig.hid.reports[3].frame(), kQuiet);
}

// One count runs through both report kinds and both ways of sending. The 13 scheduled reports and
// 4 direct ones make 17, the fewest that show the count wrapping from 15 to 0.
TEST(OutputScheduleUnitTest, PacketNibbleCountsAcrossBothKindsAndDirectSends) {
  ScheduleRig rig;
  rig.schedule.play(distinctFrames(12), 1);
  const uint8_t mask = 0x01;
  rig.schedule.queueSubcommand(Subcommand::setPlayerLights, {&mask, 1});
  rig.schedule.queueSubcommand(Subcommand::setPlayerLights, {&mask, 1});
  rig.loop.advance(1.0);  // 12 frames and a closing quiet frame, two of them carrying subcommands
  // Direct sends bypass the timer: the clock does not move again before the reports are counted.
  rig.schedule.sendRumble(kQuiet);
  rig.schedule.sendSubcommand(Subcommand::setHomeLight, Bytes{0x01, 0, 0, 0}, kQuiet);
  rig.schedule.sendRumble(kQuiet);
  rig.schedule.sendRumble(kQuiet);
  ASSERT_EQ(rig.hid.reports.size(), 17u);
  for (std::size_t i = 0; i < 17; ++i) EXPECT_EQ(rig.hid.reports[i].bytes[1], i % 16) << i;
}

// A 49-byte report has 49 - 11 = 38 bytes for the payload. Of 40 bytes the last two are dropped; a
// single byte is followed by 37 zeros.
TEST(OutputScheduleUnitTest, PayloadsAreCutToTheReportsRoomAndZeroPadded) {
  ScheduleRig rig;
  Bytes longPayload(40);
  for (std::size_t i = 0; i < longPayload.size(); ++i) longPayload[i] = uint8_t(0xA0 + i);
  // No reply is given in this test, so this must be an id the schedule does not wait on; otherwise
  // the second subcommand would stay queued behind it.
  rig.schedule.queueSubcommand(Subcommand{0x22}, longPayload);
  const uint8_t one = 0x7E;
  rig.schedule.queueSubcommand(Subcommand::setPlayerLights, {&one, 1});
  rig.loop.advance(1.0);
  ASSERT_EQ(rig.hid.reports.size(), 2u);
  const Bytes& cut = rig.hid.reports[0].bytes;
  EXPECT_EQ(Bytes(cut.begin() + 11, cut.end()),
            Bytes(longPayload.begin(), longPayload.begin() + 38));
  const Bytes& padded = rig.hid.reports[1].bytes;
  EXPECT_EQ(padded[11], 0x7E);
  EXPECT_EQ(Bytes(padded.begin() + 12, padded.end()), Bytes(37, 0));
}

TEST(OutputScheduleUnitTest, ARumbleWakesATimerAsleepTowardsASubcommand) {
  // A subcommand went at 0; the next waits for 60 ms. A sequence offered at 20 ms starts on
  // the tick at 30 ms, not at 60 ms.
  ScheduleRig rig;
  for (uint8_t id : {1, 2}) rig.schedule.queueSubcommand(Subcommand{id}, {&id, 1});
  rig.loop.advance(0.02);
  const auto frames = distinctFrames(2);
  rig.schedule.play(frames, 1);
  rig.loop.advance(1.0);
  // Two frames, then one report that serves as both closing frame and second subcommand. That
  // subcommand (0x02) awaits a reply, but with no input heard it is not sent again, so the count
  // stays at four.
  ASSERT_EQ(rig.hid.reports.size(), 4u);
  EXPECT_NEAR(rig.at(1), 0.03, 1e-9);
  EXPECT_EQ(rig.hid.reports[1].frame(), frames[0]);
  EXPECT_NEAR(rig.at(2), 0.045, 1e-9);
  EXPECT_TRUE(rig.hid.reports[3].subcommand());  // the quiet tick at 60 ms carries it
  EXPECT_NEAR(rig.at(3), 0.06, 1e-9);
  EXPECT_EQ(rig.hid.reports[3].frame(), kQuiet);
}

// The next report leaves at the later of two times: when it is offered, or 15 ms after the last
// report. With the last at 30 ms, offers at 30 and 35 ms both wait until 45 ms, while one at 500
// ms goes at once.
TEST(OutputScheduleUnitTest, StartingAgainRightAfterGoingIdleKeepsATickFromTheLastReport) {
  // Two frames at 0 and 15 ms, the closing quiet frame at 30 ms; the schedule is then idle.
  const struct {
    const char* name;
    double offeredAt;  // seconds after the first frame
    bool rumble;       // a sequence, or else a subcommand
    double expectedAt;
  } cases[] = {
      {"subcommand on the idle tick", 0.03, false, 0.045},
      {"rumble between ticks", 0.035, true, 0.045},
      {"rumble a tick later", 0.045, true, 0.045},
      {"subcommand long after", 0.5, false, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleRig rig;
    rig.schedule.play(distinctFrames(2), 1);
    rig.loop.advance(c.offeredAt);
    ASSERT_EQ(rig.hid.reports.size(), 3u);
    // The case is about restarting, so the schedule must already be idle here, even when the offer
    // falls on the very tick of the closing frame.
    ASSERT_FALSE(rig.schedule.running());
    const uint8_t mask = 0x01;
    if (c.rumble) {
      rig.schedule.play(distinctFrames(1), 1);
    } else {
      rig.schedule.queueSubcommand(Subcommand::setPlayerLights, {&mask, 1});
    }
    rig.loop.advance(1.0);
    // A subcommand adds one report, but the one-frame rumble adds its closing frame as well, so
    // the total is four or five.
    ASSERT_GE(rig.hid.reports.size(), 4u);
    EXPECT_NEAR(rig.at(3), c.expectedAt, 1e-9);
  }
}

// A subcommand reply (report 0x21) answering `id`, with the first bytes of its data.
Bytes replyTo(uint8_t id, Bytes data = {}) {
  // Data starts at byte 15, so callers must pass at most 34 bytes.
  Bytes report(49, 0);
  report[0] = 0x21;
  report[13] = 0x80;
  report[14] = id;
  std::copy(data.begin(), data.end(), report.begin() + 15);
  return report;
}

// Cutting a reply to 17 bytes leaves two bytes of data, too few to hold the whole flash address.
Bytes cut(Bytes bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

// When each report left (ms, rounded) and its subcommand id.
std::vector<std::pair<double, uint8_t>> sentIds(const ScheduleRig& rig) {
  std::vector<std::pair<double, uint8_t>> ids;
  for (std::size_t i = 0; i < rig.hid.reports.size(); ++i) {
    // Rounding lets the times be compared with ==. Byte 10 exists only in subcommand reports, so
    // this is for tests that play no rumble.
    ids.emplace_back(std::round(rig.at(i) * 1000), rig.hid.reports[i].bytes[10]);
  }
  return ids;
}

TEST(OutputScheduleUnitTest, AwaitedReplyMatchedByIdAndAddressElseTriedFiveTimes) {
  const Bytes factoryStick{0x3D, 0x60, 0x00, 0x00, 0x12};
  const struct {
    const char* what;
    Subcommand id;
    Bytes payload;
    std::optional<Bytes> reply;  // sent 20 ms after the subcommand
    // True when one send is enough, which also covers the subcommands that need no reply.
    bool answered;
  } cases[] = {
      {"flash read answered", Subcommand::spiFlashRead, factoryStick,
       replyTo(0x10, {0x3D, 0x60, 0x00, 0x00, 0x12}), true},
      {"flash read answered for another address", Subcommand::spiFlashRead, factoryStick,
       replyTo(0x10, {0x10, 0x80, 0x00, 0x00, 0x16}), false},
      {"flash read answered with a cut reply", Subcommand::spiFlashRead, factoryStick,
       cut(replyTo(0x10, {0x3D, 0x60}), 17), false},
      {"flash read answered for another subcommand", Subcommand::spiFlashRead, factoryStick,
       replyTo(0x30), false},
      {"flash read unanswered", Subcommand::spiFlashRead, factoryStick, std::nullopt, false},
      {"device info answered", Subcommand::requestDeviceInfo, {}, replyTo(0x02), true},
      {"device info unanswered", Subcommand::requestDeviceInfo, {}, std::nullopt, false},
      {"report mode answered", Subcommand::setInputReportMode, {0x30}, replyTo(0x03), true},
      {"report mode unanswered", Subcommand::setInputReportMode, {0x30}, std::nullopt, false},
      {"vibration unanswered", Subcommand::enableVibration, {0x01}, std::nullopt, false},
      {"motion sensor unanswered", Subcommand::enableImu, {0x01}, std::nullopt, false},
      {"motion sensor answered", Subcommand::enableImu, {0x01}, replyTo(0x40), true},
      {"player lights need no reply", Subcommand::setPlayerLights, {0x01}, std::nullopt, true},
      {"HOME light needs no reply", Subcommand::setHomeLight, {0x01}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScheduleRig rig;
    // Needed for the unanswered cases: a subcommand is sent again only once some input has been
    // heard.
    rig.schedule.noteInput();  // the controller talks
    std::vector<std::pair<Subcommand, Bytes>> unanswered;
    rig.schedule.onUnanswered([&](Subcommand id, std::span<const uint8_t> payload) {
      unanswered.emplace_back(id, Bytes(payload.begin(), payload.end()));
    });
    const uint8_t mask = 0x0F;
    rig.schedule.queueSubcommand(c.id, c.payload);
    // A probe behind the subcommand under test: the time it leaves shows when the schedule was
    // done with the first one.
    rig.schedule.queueSubcommand(Subcommand::setPlayerLights, {&mask, 1});
    auto answer = rig.loop.after(0.02, [&] {
      if (c.reply) rig.schedule.handleReply(*c.reply);
    });
    rig.loop.advance(1.0);

    const uint8_t first = static_cast<uint8_t>(c.id);
    // Each try is counted from its own send: 0 + 100 falls on the tick at 105 ms, 105 + 100 = 205
    // on 210, and the fifth, from 420, ends at 520, so the lights go at 525.
    if (!c.answered) {
      // 100 ms a try, on the first 15 ms tick at or after its end; then given up and the
      // queue goes on.
      EXPECT_EQ(sentIds(rig), (std::vector<std::pair<double, uint8_t>>{{0, first},
                                                                         {105, first},
                                                                         {210, first},
                                                                         {315, first},
                                                                         {420, first},
                                                                         {525, 0x30}}));
      // Giving up is reported once, not once per try, and with the payload as it was queued, so a
      // handler can tell which request failed.
      ASSERT_EQ(unanswered.size(), 1u);
      EXPECT_EQ(unanswered[0].first, c.id);
      EXPECT_EQ(unanswered[0].second, c.payload);
    } else {
      // The reply came at 20 ms, but the next subcommand still has to keep the 60 ms gap.
      EXPECT_EQ(sentIds(rig), (std::vector<std::pair<double, uint8_t>>{{0, first}, {60, 0x30}}));
      EXPECT_TRUE(unanswered.empty());
    }
    EXPECT_EQ(rig.loop.armedTimers(), 0u);
  }
}

TEST(OutputScheduleUnitTest, AReplyAnswersItsSubcommandWhenEverItComes) {
  // Replies to the first send after 70 ms (before the resend), 130 ms (after it) and 400 ms
  // (after the fourth send); a reply to the second send 30 ms after it.
  const struct {
    double replyAt;
    std::vector<std::pair<double, uint8_t>> sent;
  } cases[] = {
      {0.07, {{0, 0x03}, {75, 0x30}}},
      {0.13, {{0, 0x03}, {105, 0x03}, {165, 0x30}}},
      {0.135, {{0, 0x03}, {105, 0x03}, {165, 0x30}}},
      {0.4, {{0, 0x03}, {105, 0x03}, {210, 0x03}, {315, 0x03}, {405, 0x30}}},
  };
  // A matching reply ends the wait whichever send it belongs to. What follows goes on the first
  // tick that is also 60 ms after the last send: a reply at 130 ms, after the resend at 105, gives
  // 165. A reply at 400 ms finds the gap since 315 already over, so the next tick, 405, is used
  // and the fifth send, due at 420, does not happen.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replyAt);
    ScheduleRig rig;
    rig.schedule.noteInput();
    int unanswered = 0;
    rig.schedule.onUnanswered([&](Subcommand, std::span<const uint8_t>) { ++unanswered; });
    const uint8_t mode = 0x30;
    const uint8_t mask = 0x01;
    rig.schedule.queueSubcommand(Subcommand::setInputReportMode, {&mode, 1});
    rig.schedule.queueSubcommand(Subcommand::setPlayerLights, {&mask, 1});
    auto late = rig.loop.after(c.replyAt, [&] { rig.schedule.handleReply(replyTo(0x03)); });
    rig.loop.advance(1.0);
    EXPECT_EQ(sentIds(rig), c.sent);
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(rig.loop.armedTimers(), 0u);
  }
}

TEST(OutputScheduleUnitTest, NothingIsSentTwiceToAControllerNotHeardThisRound) {
  ScheduleRig rig;
  int unanswered = 0;
  rig.schedule.onUnanswered([&](Subcommand, std::span<const uint8_t>) { ++unanswered; });
  const uint8_t mode = 0x30;
  const uint8_t mask = 0x01;
  rig.schedule.queueSubcommand(Subcommand::requestDeviceInfo, {});
  rig.schedule.queueSubcommand(Subcommand::setPlayerLights, {&mask, 1});
  rig.loop.advance(1.0);
  // Sent once; the queue behind it waits, and no timer is left running for it.
  EXPECT_EQ(sentIds(rig), (std::vector<std::pair<double, uint8_t>>{{0, 0x02}}));
  EXPECT_EQ(rig.loop.armedTimers(), 0u);

  // The first input report of any kind: its try ran out long ago, so it goes at once.
  rig.schedule.noteInput();
  // Kept to 100 ms on purpose: the new try would end at 1100 ms and its resend would fall on a
  // later tick, outside this window.
  rig.loop.advance(0.1);
  EXPECT_EQ(sentIds(rig), (std::vector<std::pair<double, uint8_t>>{{0, 0x02}, {1000, 0x02}}));

  // A new round drops a subcommand left waiting unheard, and what the round queues goes.
  ScheduleRig silent;
  silent.schedule.onUnanswered([&](Subcommand, std::span<const uint8_t>) { ++unanswered; });
  silent.schedule.queueSubcommand(Subcommand::setInputReportMode, {&mode, 1});
  silent.loop.advance(3.0);
  // The subcommand has waited 3 s unheard and still blocks the queue. Without the new round, the
  // device info request below would stay stuck behind it.
  silent.schedule.beginRound();
  silent.schedule.queueSubcommand(Subcommand::requestDeviceInfo, {});
  silent.loop.advance(1.0);
  EXPECT_EQ(sentIds(silent), (std::vector<std::pair<double, uint8_t>>{{0, 0x03}, {3000, 0x02}}));
  EXPECT_FALSE(silent.schedule.queued(Subcommand::setInputReportMode, {&mode, 1}));
  // The counter is shared by both rigs: neither waiting for a silent controller nor being dropped
  // by a new round counts as unanswered.
  EXPECT_EQ(unanswered, 0);
}

}  // namespace
}  // namespace quorvel::test
