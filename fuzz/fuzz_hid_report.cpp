// Input reports of any length and id into one JoyConDevice on a manual loop. The first byte
// chooses the controller's side and what it is doing when the reports arrive; the rest is a
// sequence of (delay, length, report bytes) records, so flash replies, motion with streaming
// on and simple-mode reports can follow each other with the clock moving between them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "checked_sink.h"
#include "fuzz_input.h"
#include "joycon/joycon_device.h"
#include "joycon/protocol.h"
#include "joycon/rumble.h"
#include "support/manual_loop.h"

namespace quorvel::fuzz {
namespace {

// Setup byte.
constexpr uint8_t kSideBits = 0x03;  // 0 left, 1 right, 2 and 3 Pro Controller
constexpr uint8_t kStreaming = 0x04;
constexpr uint8_t kSequencePlaying = 0x08;
constexpr uint8_t kLocatePending = 0x10;
constexpr uint8_t kShutdownAtEnd = 0x20;

// Delay byte: below kSecondsFrom it counts milliseconds, from there whole seconds, so the
// watchdog, the rest detection and the bias learning are all within reach.
constexpr uint8_t kSecondsFrom = 240;
constexpr double kStreamSeconds = 20;
constexpr double kLocateSeconds = 1.5;
constexpr int64_t kSequencePriority = 5;
constexpr double kSequenceMs = 3000;

double delayOf(uint8_t delay) {
  if (delay < kSecondsFrom) return delay / 1000.0;
  return delay - kSecondsFrom + 1.0;
}

JoySide sideOf(uint8_t setup) {
  switch (setup & kSideBits) {
    case 0:
      return JoySide::left;
    case 1:
      return JoySide::right;
    default:
      return JoySide::pro;
  }
}

// Hands the fuzz reports to the device and checks the shape of every output report.
class ScriptedHidDevice final : public HidDevice {
 public:
  explicit ScriptedHidDevice(ReportHandler* handler) : handler_(handler) {}
  void onInputReport(ReportHandler handler) override { *handler_ = std::move(handler); }
  void setReport(std::span<const uint8_t> report) override {
    const bool subcommand = !report.empty() && report[0] == joycon::kSubcommandReport &&
                            report.size() == joycon::kSubcommandReportLength;
    const bool rumble = !report.empty() && report[0] == joycon::kRumbleReport &&
                        report.size() == joycon::kRumbleReportLength;
    if (!subcommand && !rumble)
      fail("malformed output report of " + std::to_string(report.size()) + " bytes");
  }

 private:
  ReportHandler* handler_;
};

}  // namespace
}  // namespace quorvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quorvel;
  using namespace quorvel::fuzz;
  FuzzInput input(data, size);
  const uint8_t setup = input.byte();

  test::ManualLoop loop;
  CheckedSink sink;
  HidDevice::ReportHandler deliver;
  JoyConDevice device(loop, sink, std::make_unique<ScriptedHidDevice>(&deliver), sideOf(setup),
                      "fuzz-pad", "Joy-Con", 0);
  device.start();
  if (setup & kStreaming) device.stream(kStreamSeconds);
  if (setup & kSequencePlaying) {
    device.play(rumbleFrames({{kSequenceMs, 160, 320, 0.6}}), kSequencePriority, true);
  }
  if (setup & kLocatePending) device.locate(kLocateSeconds);
  loop.runPending();

  while (!input.empty()) {
    loop.advance(delayOf(input.byte()));
    // A buffer of its own, so that reading past the report's end is caught.
    const auto bytes = input.bytes(input.byte());
    const std::vector<uint8_t> report(bytes.begin(), bytes.end());
    if (deliver) deliver(report);
    loop.runPending();
  }
  if (setup & kShutdownAtEnd) device.shutdown();
  loop.advance(joycon::kWatchdogSeconds);
  return 0;
}
