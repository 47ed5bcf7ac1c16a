// The output schedule on the real loop: a loop that stalls (a slow task, a stopped process)
// must not make up the ticks it missed in a burst of reports.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "joycon/joycon_device.h"
#include "loop/asio_loop.h"
#include "support/recording_sink.h"
#include "unit/joycon/fake_discovery.h"
#include "virtual_joycon/virtual_joycon.h"

namespace quorvel::test {
namespace {

// Report times (loop seconds) of one run: 60 frames of rumble, 900 ms at one report per 15 ms
// tick, with the loop stalled for 250 ms after 100 ms.
std::vector<double> reportTimesAcrossAStall() {
  AsioLoop loop;
  RecordingSink sink;
  VirtualJoyCon pad(loop, JoySide::right);
  std::unique_ptr<JoyConDevice> device;
  std::unique_ptr<EventLoop::Handle> stall, finish;
  loop.post([&] {
    device = std::make_unique<JoyConDevice>(loop, sink, pad.hidDevice(),
                                            *traitsOfProduct(joycon::kRightJoyConProduct),
                                            nintendo(kRightJoyCon, "r"));
    device->play(std::vector<RumbleFrame>(60, encodeRumble(160, 320, 0.5)), 1, true);
    stall = loop.after(0.1, [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); });
    finish = loop.after(0.6, [&] {
      device.reset();
      loop.stop();
    });
  });
  loop.run();
  std::vector<double> at;
  for (const auto& report : pad.received()) at.push_back(report.at);
  return at;
}

// What breaks the rule in one run, or "" for a clean run.
std::string faultOf(const std::vector<double>& at) {
  for (std::size_t i = 0; i + 2 < at.size(); ++i) {
    if (at[i + 2] - at[i] <= 0.015) {
      return "reports " + std::to_string(i) + " to " + std::to_string(i + 2) + " within 15 ms";
    }
  }
  if (at.size() < 15) return "only " + std::to_string(at.size()) + " reports";
  if (at.back() - at.front() < 0.45) return "the rumble stopped after the stall";
  return "";
}

TEST(OutputStallTest, AfterTheLoopStallsNoThreeReportsWithinFifteenMilliseconds) {
  // A burst of made-up ticks shows in every run; a test thread that a busy machine keeps off
  // the processor for long can miss ticks in one unlucky run, so one clean run of three counts.
  constexpr int kRuns = 3;
  std::string fault;
  for (int run = 0; run < kRuns && (run == 0 || !fault.empty()); ++run) {
    fault = faultOf(reportTimesAcrossAStall());
  }
  EXPECT_EQ(fault, "") << "in every one of " << kRuns << " runs";
}

}  // namespace
}  // namespace quorvel::test
