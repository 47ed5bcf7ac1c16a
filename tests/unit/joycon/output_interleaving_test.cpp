// The output schedule under random interleavings of everything that feeds it (tones,
// sequences with priorities and force, lights, HOME light, locate, motion streaming, rest
// beginning and ending, the watchdog, removal and quit), on the manual clock, checked report
// by report against the schedule's rules. A failing seed is printed; QUORVEL_OUTPUT_SEED=N
// replays that one seed alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "device_rig.h"

namespace quorvel::test {
namespace {

constexpr double kTick = 0.015;          // seconds: at most one report per tick
constexpr double kSubcommandGap = 0.06;  // seconds between subcommands
constexpr double kTolerance = 1e-6;      // seconds: loop times are whole nanoseconds
// A subcommand due 60 ms after one that left between ticks goes up to the timer's 1 ms leeway
// after its tick (with the frame of that tick), so the next tick may follow it that much sooner.
constexpr double kLeeway = 0.001;  // seconds
constexpr int kSeeds = 5000;
constexpr int kActionsPerSeed = 40;
constexpr RumbleFrame kQuiet{0x00, 0x01, 0x40, 0x40};

bool allQuiet(const RumbleSequence& frames) {
  return std::all_of(frames.begin(), frames.end(),
                     [](const RumbleFrame& f) { return f == kQuiet; });
}

// What the schedule must have done, built from the rules alone and fed every report the
// controller received, in order. The first broken rule is kept as the fault.
class ScheduleReferee {
 public:
  ScheduleReferee(JoySide side, std::ostringstream& log) : side_(side), log_(log) {}

  void observe(const std::vector<ReceivedReport>& received, double now) {
    for (; seen_ < received.size() && fault_.empty(); ++seen_) check(received[seen_]);
    if (fault_.empty() && now > dueBy_ + kLeeway + kTolerance) {
      fail("a frame was due and none came");
    }
  }

  // An offered sequence, taken or refused as the rules say.
  void offer(const RumbleSequence& frames, int64_t prio, bool force, double now) {
    const bool takes = !frames.empty() && (force || !resting_ || allQuiet(frames)) &&
                       (!playing() || prio >= prio_);
    log_ << (takes ? " taken" : " refused");
    if (!takes) return;
    frames_ = frames;
    next_ = 0;
    prio_ = prio;
    dueBy_ = std::min(dueBy_, now + kTick);
  }
  void setResting(bool resting) { resting_ = resting; }
  bool resting() const { return resting_; }

  // Quit: exactly one report at once, quiet, dark HOME light where there is one.
  void checkFinalReport(const std::vector<ReceivedReport>& received) {
    if (received.size() != seen_ + 1) {
      return fail("quit sent " + std::to_string(received.size() - seen_) + " reports");
    }
    const ReceivedReport& last = received.back();
    const bool expectedKind = side_ == JoySide::left
                                  ? last.isRumbleOnly()
                                  : last.isSubcommand() && last.subcommand() == 0x38 &&
                                        last.payload()[0] == 0x01 && last.payload()[1] == 0 &&
                                        last.payload()[2] == 0 && last.payload()[3] == 0;
    if (!expectedKind || last.rumble() != kQuiet) fail("wrong final report");
    seen_ = received.size();
  }
  // After a long wait everything has played and the closing frame has gone.
  void checkSettled() {
    if (playing() || owed_) fail("rumble still owed after the schedule went quiet");
  }

  const std::string& fault() const { return fault_; }
  void fail(const std::string& what) {
    if (fault_.empty()) fault_ = what + " (report " + std::to_string(seen_) + ")";
  }

 private:
  bool playing() const { return next_ < frames_.size(); }

  void check(const ReceivedReport& r) {
    if (r.at < lastAt_ + kTick - kLeeway - kTolerance) fail("two reports within 15 ms");
    if (r.at > dueBy_ + kLeeway + kTolerance) fail("a gap in the rumble");
    if (r.isSubcommand()) {
      if (r.at < lastSubAt_ + kSubcommandGap - kTolerance) fail("subcommands within 60 ms");
      lastSubAt_ = r.at;
    } else if (!r.isRumbleOnly()) {
      fail("a report of neither kind");
    }
    lastAt_ = r.at;
    if (playing()) {
      if (r.rumble() != frames_[next_]) fail("frame " + std::to_string(next_) + " wrong");
      owed_ = frames_[next_] != kQuiet;
      ++next_;
    } else {
      if (r.rumble() != kQuiet) fail("a frame of no playing sequence");
      if (r.isRumbleOnly() && !owed_) fail("a quiet frame nothing owed");
      owed_ = false;
    }
    dueBy_ = playing() || owed_ ? r.at + kTick : std::numeric_limits<double>::infinity();
  }

  const JoySide side_;
  std::ostringstream& log_;
  std::size_t seen_ = 0;
  RumbleSequence frames_;
  std::size_t next_ = 0;
  int64_t prio_ = 0;
  bool owed_ = false;  // the last frame was not quiet: one closing quiet frame is due
  bool resting_ = false;
  double lastAt_ = -std::numeric_limits<double>::infinity();
  double lastSubAt_ = -std::numeric_limits<double>::infinity();
  double dueBy_ = std::numeric_limits<double>::infinity();
  std::string fault_;
};

class Scenario {
 public:
  explicit Scenario(uint32_t seed)
      : rng_(seed),
        side_(pick<JoySide>({JoySide::left, JoySide::right, JoySide::pro})),
        rig_(side_),
        referee_(side_, log_) {}

  std::string run() {
    rig_.startAndSettle();
    for (int i = 0; i < kActionsPerSeed && referee_.fault().empty(); ++i) {
      advance(pick<double>({0, 0, 0.001, 0.0037, 0.015, 0.02, 0.05, 0.06, 0.1, 0.3}));
      if (!act()) return result();
    }
    advance(3.0);
    referee_.checkSettled();
    return result();
  }

 private:
  template <typename T>
  T pick(std::initializer_list<T> values) {
    return values.begin()[rng_() % values.size()];
  }

  void advance(double seconds) {
    rig_.loop.advance(seconds);
    referee_.observe(rig_.received(), rig_.loop.now());
  }

  // One random step; false once the device is gone or shut down.
  bool act() {
    JoyConDevice& device = *rig_.device;
    const double now = rig_.loop.now();
    if (device.resting() != referee_.resting()) referee_.fail("rest changed by itself");
    log_ << "\n at " << rig_.loop.elapsed() << " s:";
    switch (rng_() % 12) {
      case 0:
      case 1: {
        const double amplitude = pick<double>({0, 0.0005, 0.3, 0.6, 1.0});
        const int64_t ms = pick<int64_t>({0, 15, 45, 70, 200, 500});
        log_ << " rumble " << amplitude << " " << ms << " ms";
        // 15 ms a frame, at least one; silent at or below 0.001.
        const auto n = static_cast<std::size_t>(std::max<int64_t>(1, std::llround(ms / 15.0)));
        const RumbleFrame frame = amplitude <= 0.001 ? kQuiet : encodeRumble(160, 320, amplitude);
        device.rumble(
            {.point = {.lowHz = 160, .highHz = 320, .amplitude = amplitude}, .ms = ms});
        referee_.offer(RumbleSequence(n, frame), 1, false, now);
        return true;
      }
      case 2:
      case 3: {
        const RumbleSequence frames = randomSequence();
        const int64_t prio = pick<int64_t>({-1, 0, 1, 1, 2, 5, 9, 10});
        const bool force = rng_() % 3 == 0;
        log_ << " rumble_seq " << frames.size() << " frames prio " << prio
             << (force ? " forced" : "");
        device.play(frames, prio, force);
        referee_.offer(frames, prio, force, now);
        return true;
      }
      case 4:
        log_ << " lights";
        device.setLights(static_cast<uint8_t>(rng_()));
        return true;
      case 5:
        log_ << " home_led";
        device.setHome(
            pick<HomeLight>({HomeLight::on, HomeLight::blink, HomeLight::breathe, HomeLight::off}));
        return true;
      case 6: {
        const double seconds = pick<double>({0.3, 0.6});
        log_ << " locate " << seconds;
        // Pulses of 12 frames at 600 and 1200 Hz full strength and 8 quiet, at priority 9,
        // forced.
        RumbleSequence frames;
        for (int p = 0; p < std::lround(seconds / 0.3); ++p) {
          frames.insert(frames.end(), 12, encodeRumble(600, 1200, 1.0));
          frames.insert(frames.end(), 8, kQuiet);
        }
        device.locate(seconds);
        referee_.offer(frames, 9, true, now);
        return true;
      }
      case 7:
        log_ << " imu_stream";
        device.stream(rng_() % 2 == 0 ? 20.0 : 0.0);
        return true;
      case 8:
      case 9: {
        const bool resting = !referee_.resting();
        log_ << " rest " << (resting ? "begins" : "ends");
        JoyConDeviceProbe::setResting(device, resting);
        referee_.setResting(resting);
        return true;
      }
      case 10:
        if (rng_() % 4 != 0) return true;  // the scenario ends; keep most of them long
        log_ << " removal";
        rig_.device.reset();
        {
          const std::size_t before = rig_.received().size();
          rig_.loop.advance(1.0);
          if (rig_.received().size() != before) return failAfterEnd("reports after removal");
        }
        return false;
      default:
        if (rng_() % 4 != 0) return true;
        log_ << " quit";
        device.shutdown();
        referee_.checkFinalReport(rig_.received());
        if (JoyConDeviceProbe::outputRunning(device)) return failAfterEnd("output runs on");
        return false;
    }
  }

  bool failAfterEnd(const char* what) {
    endFault_ = what;
    return false;
  }

  RumbleSequence randomSequence() {
    const std::size_t n = pick<std::size_t>({0, 1, 2, 5, 12, 40});
    const bool stop = rng_() % 3 == 0;
    RumbleSequence frames;
    for (std::size_t i = 0; i < n; ++i) {
      frames.push_back(stop || rng_() % 4 == 0 ? kQuiet
                                               : encodeRumble(100 + 20.0 * (rng_() % 20), 400,
                                                              0.2 + 0.04 * (rng_() % 20)));
    }
    return frames;
  }

  std::string result() const {
    const std::string& fault = endFault_.empty() ? referee_.fault() : endFault_;
    return fault.empty() ? "" : fault + "; after:" + log_.str();
  }

  std::mt19937 rng_;
  const JoySide side_;
  DeviceRig rig_;
  std::ostringstream log_;
  ScheduleReferee referee_;
  std::string endFault_;
};

TEST(OutputInterleavingTest, EveryRuleHoldsUnderRandomInterleavings) {
  if (const char* only = std::getenv("QUORVEL_OUTPUT_SEED")) {
    const auto seed = static_cast<uint32_t>(std::strtoul(only, nullptr, 10));
    EXPECT_EQ(Scenario(seed).run(), "") << "seed " << seed;
    return;
  }
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    const std::string fault = Scenario(seed).run();
    if (!fault.empty()) {
      ADD_FAILURE() << "seed " << seed << " (replay with QUORVEL_OUTPUT_SEED=" << seed
                    << "): " << fault;
      return;
    }
  }
}

}  // namespace
}  // namespace quorvel::test
