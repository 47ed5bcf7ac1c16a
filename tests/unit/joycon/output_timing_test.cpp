// The output schedule tick by tick: which report leaves at which virtual time, compared with
// a plain model of the rules that ticks every 15 ms from the moment the schedule starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "device_rig.h"

namespace quorvel::test {
namespace {

constexpr int64_t kTickNs = 15'000'000;
constexpr int64_t kGapNs = 60'000'000;

int64_t toNs(double seconds) { return std::llround(seconds * 1e9); }

// One report as the controller saw it, in a form that prints well when two lists differ.
struct Sent {
  int64_t atNs;  // since the scenario began
  bool subcommand;
  uint8_t id;  // 0 for a rumble-only report
  RumbleFrame frame;
  uint8_t packet;
  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& s) {
  out << (s.subcommand ? "sub " : "rumble ") << s.atNs / 1e6 << " ms";
  if (s.subcommand) out << " id " << int(s.id);
  out << " frame";
  for (uint8_t b : s.frame) out << ' ' << int(b);
  return out << " packet " << int(s.packet);
}

// What the scenario does, at times in seconds from its start.
struct Action {
  double at;
  // A subcommand with this id (payload: the id), one that awaits no reply (not 0x03, 0x10,
  // 0x40 or 0x48, which a silent controller would get twice), or
  std::optional<uint8_t> queue;
  RumbleSequence play;  // a sequence to play at priority 1
};

// The schedule's rules stepped on every 15 ms tick of a plain repeating timer, which starts
// when something is queued on an idle schedule, at once or, when the last report left less
// than a tick earlier, a tick after that report.
class ScheduleModel {
 public:
  explicit ScheduleModel(int64_t startNs) : lastSubNs_(-startNs) {}

  std::vector<Sent> run(const std::vector<Action>& actions, int64_t untilNs) {
    for (const Action& action : actions) {
      tickUntil(toNs(action.at));  // ticks due at the action's time run before it
      if (action.queue) queue_.push_back(*action.queue);
      if (!action.play.empty() && !(pending() && 1 < prio_)) {
        frames_.assign(action.play.begin(), action.play.end());
        prio_ = 1;
      }
      if (!running_ && (pending() || !queue_.empty())) {
        running_ = true;
        nextTickNs_ = std::max(toNs(action.at), lastSentNs_ + kTickNs);
      }
    }
    tickUntil(untilNs);
    return sent_;
  }

 private:
  bool pending() const { return !frames_.empty(); }

  void tickUntil(int64_t ns) {
    while (running_ && nextTickNs_ <= ns) {
      tick(nextTickNs_);
      nextTickNs_ += kTickNs;
    }
  }

  void tick(int64_t now) {
    std::optional<RumbleFrame> frame;
    if (!frames_.empty()) {
      frame = frames_.front();
      frames_.pop_front();
      rumbling_ = *frame != quietFrame;
      if (frames_.empty()) prio_ = 0;
    } else if (rumbling_) {
      frame = quietFrame;
      rumbling_ = false;
    }
    if (!queue_.empty() && now - lastSubNs_ >= kGapNs) {
      sent_.push_back({now, true, queue_.front(), frame.value_or(quietFrame), packet()});
      queue_.pop_front();
      lastSubNs_ = now;
      lastSentNs_ = now;
    } else if (frame) {
      sent_.push_back({now, false, 0, *frame, packet()});
      lastSentNs_ = now;
    }
    if (frames_.empty() && !rumbling_ && queue_.empty()) running_ = false;
  }

  uint8_t packet() { return static_cast<uint8_t>(packet_++ & 0x0F); }

  std::deque<RumbleFrame> frames_;
  std::deque<uint8_t> queue_;
  int prio_ = 0;
  bool rumbling_ = false;
  bool running_ = false;
  int64_t nextTickNs_ = 0;
  int64_t lastSubNs_;
  int64_t lastSentNs_ = std::numeric_limits<int64_t>::min() / 2;
  std::vector<Sent> sent_;
  unsigned packet_ = 0;
};

std::vector<Sent> seen(const DeviceRig& rig, double startedAt) {
  std::vector<Sent> out;
  for (const auto& r : rig.received()) {
    out.push_back({toNs(r.at - startedAt), r.isSubcommand(),
                   r.isSubcommand() ? r.subcommand() : uint8_t{0}, r.rumble(), r.packetNibble()});
  }
  return out;
}

// Plays the actions on a device and on the model and compares every report and its time.
void expectScheduleOfModel(const std::vector<Action>& actions, double startOffset = 0.0037) {
  DeviceRig rig(JoySide::right);
  rig.pad.setResponsive(false);
  rig.loop.advance(startOffset);  // tick times need not be round numbers
  const double t0 = rig.loop.now();
  for (const Action& action : actions) {
    rig.loop.advance(t0 + action.at - rig.loop.now());
    if (action.queue) JoyConDeviceProbe::queue(*rig.device, *action.queue, {&*action.queue, 1});
    if (!action.play.empty()) rig.device->play(action.play, 1, false);
  }
  rig.loop.advance(t0 + 3.0 - rig.loop.now());

  ScheduleModel model(toNs(t0));
  EXPECT_EQ(seen(rig, t0), model.run(actions, toNs(3.0)));
  EXPECT_EQ(rig.loop.armedTimers(), 0u);  // stopped once everything went out
}

RumbleSequence distinctFrames(std::size_t n, double base = 0.3) {
  RumbleSequence frames;
  for (std::size_t i = 0; i < n; ++i) frames.push_back(encodeRumble(160, 320, base + 0.05 * i));
  return frames;
}

std::vector<Action> queueAt(double at, std::initializer_list<uint8_t> ids) {
  std::vector<Action> out;
  for (uint8_t id : ids) out.push_back({at, id, {}});
  return out;
}

TEST(OutputTimingTest, StartUpSequenceLeavesEverySixtyMillisecondsAndAgainAfterTheWatchdog) {
  DeviceRig rig(JoySide::right);
  const double t0 = rig.loop.now();
  rig.device->start();
  rig.loop.advance(1.0);
  // Each reply comes at once, so each subcommand leaves 60 ms after the one before; the device
  // info first, the rest of the round once it is in.
  const std::vector<uint8_t> ids{0x02, 0x03, 0x10, 0x10, 0x10, 0x10, 0x30,
                                 0x48, 0x40, 0x10, 0x10, 0x38};
  std::vector<Sent> expected;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    expected.push_back({int64_t(i) * kGapNs, true, ids[i], quietFrame, static_cast<uint8_t>(i)});
  }
  EXPECT_EQ(seen(rig, t0), expected);
}

TEST(OutputTimingTest, ASilentControllerIsAskedForItsDeviceInfoOnceARound) {
  DeviceRig rig(JoySide::right);
  // Nothing ever comes back: the 3 s watchdog finds it quiet beyond 3 s on its second firing
  // and begins the round again. Nothing was heard, so nothing is sent twice in a round.
  rig.pad.setResponsive(false);
  const double t0 = rig.loop.now();
  rig.device->start();
  rig.loop.advance(7.0);
  EXPECT_EQ(seen(rig, t0), (std::vector<Sent>{{0, true, 0x02, quietFrame, 0},
                                              {6'000'000'000, true, 0x02, quietFrame, 1}}));
}

TEST(OutputTimingTest, RumbleArrivingWhileSubcommandsWait) {
  // Phases: between ticks, exactly on a tick, on a subcommand's tick, just after one, after
  // the last subcommand has gone.
  for (double at : {0.001, 0.015, 0.022, 0.06, 0.0601, 0.089, 0.105, 0.18, 0.1801, 0.25}) {
    SCOPED_TRACE(at);
    auto actions = queueAt(0, {1, 6, 4, 5});
    actions.push_back({at, std::nullopt, distinctFrames(3)});
    expectScheduleOfModel(actions);
  }
}

TEST(OutputTimingTest, SubcommandsQueuedDuringAndAfterARumble) {
  const struct {
    const char* name;
    std::vector<Action> actions;
  } cases[] = {
      {"during the sequence",
       {{0, std::nullopt, distinctFrames(8)}, {0.02, 1, {}}, {0.02, 6, {}}, {0.05, 5, {}}}},
      {"as the closing quiet frame goes",
       {{0, std::nullopt, distinctFrames(2)}, {0.03, 1, {}}, {0.03, 6, {}}}},
      {"after it stopped", {{0, std::nullopt, distinctFrames(2)}, {0.2, 1, {}}, {0.2, 6, {}}}},
      {"a second rumble mid-wait",
       {{0, std::nullopt, distinctFrames(2)},
        {0.01, 1, {}},
        {0.01, 6, {}},
        {0.01, 5, {}},
        {0.07, std::nullopt, distinctFrames(2, 0.6)},
        {0.16, std::nullopt, RumbleSequence(2, quietFrame)}}},
      {"a rumble replaced mid-play",
       {{0, 1, {}},
        {0, 6, {}},
        {0.004, std::nullopt, distinctFrames(6)},
        {0.05, std::nullopt, distinctFrames(2, 0.7)}}},
      {"queued in a long idle", {{0, 1, {}}, {1.0, 6, {}}, {1.01, 5, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (double offset : {0.0, 0.0037, 0.0133}) {
      SCOPED_TRACE(offset);
      expectScheduleOfModel(c.actions, offset);
    }
  }
}

TEST(OutputTimingTest, ALateSubcommandMovesTheNextOneOnlyWithinTheTimersLeeway) {
  // The second subcommand's tick (60 ms) runs late because the loop is busy. The third one
  // must still leave at least 60 ms after it: 60 ms after it when that is within the 1 ms
  // leeway of its tick at 120 ms, else on the tick at 135 ms.
  const struct {
    double late;
    double third;
  } cases[] = {{0.0005, 0.1205}, {0.001, 0.121}, {0.002, 0.135}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.late);
    DeviceRig rig(JoySide::right);
    rig.pad.setResponsive(false);
    const double t0 = rig.loop.now();
    for (uint8_t id : {1, 6, 4}) JoyConDeviceProbe::queue(*rig.device, id, {&id, 1});
    const double busyFrom = 0.0599;
    auto busy = rig.loop.after(busyFrom, [&] { rig.loop.stall(0.06 + c.late - busyFrom); });
    rig.loop.advance(1.0);

    const auto& sent = rig.received();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(toNs(sent[0].at - t0), 0);
    EXPECT_EQ(toNs(sent[1].at - t0), toNs(0.06 + c.late));
    EXPECT_EQ(toNs(sent[2].at - t0), toNs(c.third));
  }
}

}  // namespace
}  // namespace quorvel::test
