// The output schedule on the real loop: a loop that stalls (a slow task, a stopped process)
// must not make up the ticks it missed in a burst of reports.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "joycon/joycon_device.h"
#include "loop/asio_loop.h"
#include "support/recording_sink.h"
#include "virtual_joycon/virtual_joycon.h"

namespace quorvel::test {
namespace {

TEST(OutputStallTest, AfterTheLoopStallsNoThreeReportsWithinFifteenMilliseconds) {
  AsioLoop loop;
  RecordingSink sink;
  VirtualJoyCon pad(loop, JoySide::right);
  std::unique_ptr<JoyConDevice> device;
  std::unique_ptr<EventLoop::Handle> stall, finish;
  loop.post([&] {
    device = std::make_unique<JoyConDevice>(loop, sink, pad.hidDevice(), JoySide::right, "r",
                                            "Joy-Con (R)", 1);
    // 60 frames: 900 ms of rumble, one report per 15 ms tick.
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
  ASSERT_GE(at.size(), 15u);
  for (std::size_t i = 0; i + 2 < at.size(); ++i) {
    EXPECT_GT(at[i + 2] - at[i], 0.015) << "reports " << i << " to " << i + 2;
  }
  EXPECT_GE(at.back() - at.front(), 0.45) << "the rumble goes on after the stall";
}

}  // namespace
}  // namespace quorvel::test
