// Input reports of any length and id into one JoyConDevice on a manual loop. The first byte
// chooses the controller's side and what it is doing when the reports arrive; the rest is a
// sequence of (delay, length, report bytes) records, so flash replies, motion with streaming
// on and simple-mode reports can follow each other with the clock moving between them.
// With the model bit set the reports come from the controller model instead: each record sets
// its buttons, sticks and battery, and the "joy" event must show what the model sent.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checked_sink.h"
#include "fuzz_input.h"
#include "joycon/joycon_device.h"
#include "joycon/rumble.h"
#include "support/manual_loop.h"
#include "unit/joycon/fake_discovery.h"
#include "virtual_joycon/virtual_joycon.h"

namespace quorvel::fuzz {
namespace {

// Setup byte.
constexpr uint8_t kSideBits = 0x03;  // 0 left, 1 right, 2 and 3 Pro Controller
constexpr uint8_t kStreaming = 0x04;
constexpr uint8_t kSequencePlaying = 0x08;
constexpr uint8_t kLocatePending = 0x10;
constexpr uint8_t kShutdownAtEnd = 0x20;
constexpr uint8_t kModel = 0x40;

// Delay byte: below kSecondsFrom it counts milliseconds, from there whole seconds, so the
// watchdog, the rest detection and the bias learning are all within reach.
constexpr uint8_t kSecondsFrom = 240;
constexpr double kStreamSeconds = 20;
constexpr double kLocateForSeconds = 1.5;
constexpr int64_t kSequencePriority = 5;
constexpr double kSequenceMs = 3000;

// A model record after its delay byte: buttons (3 bytes, low first), each stick as two packed
// 12-bit values (3 bytes), then the battery byte (level in bits 0-2, charging in bit 3).
constexpr std::size_t kModelRecordBytes = 10;
// The decoding as the controller's documentation gives it: the factory calibration of the
// model (centre 2048, 1400 to each side), the dead zone 0.14, rounding to 3 decimals.
constexpr double kCentre = 2048;
constexpr double kReach = 1400;
constexpr double kDeadZone = 0.14;
constexpr double kStickStep = 0.02;  // a smaller stick movement alone is not reported
// Two computations of the same rounded value may land one step apart.
constexpr double kRoundingSlack = 0.0011;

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
  void writeOutputReport(std::span<const uint8_t> report) override {
    // A subcommand report: id 01, 49 bytes; a rumble-only report: id 10, 10 bytes.
    const bool subcommand = !report.empty() && report[0] == 0x01 && report.size() == 49;
    const bool rumble = !report.empty() && report[0] == 0x10 && report.size() == 10;
    if (!subcommand && !rumble)
      fail("malformed output report of " + std::to_string(report.size()) + " bytes");
  }

 private:
  ReportHandler* handler_;
};

struct Stick {
  double x = 0, y = 0;
};

Stick expectedStick(int rawX, int rawY) {
  const auto axis = [](int raw) { return std::clamp((raw - kCentre) / kReach, -1.0, 1.0); };
  const double x = axis(rawX), y = axis(rawY);
  const double r = std::hypot(x, y);
  if (r < kDeadZone) return {};
  const double scale = std::min((r - kDeadZone) / (1 - kDeadZone), 1.0) / r;
  const auto rounded = [](double v) { return std::round(v * 1000) / 1000; };
  return {rounded(x * scale), rounded(y * scale)};
}

bool near(const Json& value, double expected) {
  return value.is_number() && std::abs(value.get<double>() - expected) <= kRoundingSlack;
}

// Feeds the model's full reports to the device and checks each "joy" event against what the
// model was told to send; a change of buttons or battery, or a clear stick movement, must be
// reported.
void runModel(quorvel::test::ManualLoop& loop, CheckedSink& sink, JoySide side, FuzzInput& input) {
  test::VirtualJoyCon model(loop, side);
  JoyConDevice device(loop, sink, model.hidDevice(), test::traitsOf(side), test::padInfo(side));
  device.start();
  loop.advance(1.0);  // the start-up subcommands and flash reads
  std::optional<Json> sent;
  while (!input.empty()) {
    loop.advance(delayOf(input.byte()));
    const auto record = input.bytes(kModelRecordBytes);
    std::array<uint8_t, kModelRecordBytes> b{};
    std::copy(record.begin(), record.end(), b.begin());
    const uint32_t buttons = b[0] | (b[1] << 8) | (b[2] << 16);
    const int lx = b[3] | ((b[4] & 0x0F) << 8), ly = (b[4] >> 4) | (b[5] << 4);
    const int rx = b[6] | ((b[7] & 0x0F) << 8), ry = (b[7] >> 4) | (b[8] << 4);
    const int battery = b[9] & 0x07;
    const bool charging = (b[9] & 0x08) != 0;
    model.setButtons(buttons);
    model.setLeftStick(static_cast<uint16_t>(lx), static_cast<uint16_t>(ly));
    model.setRightStick(static_cast<uint16_t>(rx), static_cast<uint16_t>(ry));
    model.setBattery(battery, charging);
    const std::size_t before = sink.count();
    model.sendFullReport();
    loop.runPending();

    const Stick left = side == JoySide::right ? Stick{} : expectedStick(lx, ly);
    const Stick right = side == JoySide::left ? Stick{} : expectedStick(rx, ry);
    const bool emitted = sink.count() > before && sink.last().value("t", "") == "joy";
    const auto movedFrom = [&](const Json& last) {
      return std::abs(last["lx"].get<double>() - left.x) > kStickStep + kRoundingSlack ||
             std::abs(last["ly"].get<double>() - left.y) > kStickStep + kRoundingSlack ||
             std::abs(last["rx"].get<double>() - right.x) > kStickStep + kRoundingSlack ||
             std::abs(last["ry"].get<double>() - right.y) > kStickStep + kRoundingSlack;
    };
    const bool mustReport =
        !sent || (*sent)["b"] != buttons || (*sent)["bat"] != battery || movedFrom(*sent);
    if (mustReport && !emitted) fail("a changed report gave no joy event");
    if (!emitted) continue;
    const Json& joy = sink.last();
    if (joy["b"] != buttons || joy["bat"] != battery || joy["chg"] != charging ||
        !near(joy["lx"], left.x) || !near(joy["ly"], left.y) || !near(joy["rx"], right.x) ||
        !near(joy["ry"], right.y)) {
      fail("joy event " + joy.dump() + " for buttons " + std::to_string(buttons) + ", sticks " +
           std::to_string(lx) + "," + std::to_string(ly) + " " + std::to_string(rx) + "," +
           std::to_string(ry) + ", battery " + std::to_string(battery));
    }
    sent = joy;
  }
}

}  // namespace
}  // namespace quorvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quorvel;
  using namespace quorvel::fuzz;
  FuzzInput input(data, size);
  const uint8_t setup = input.byte();

  test::ManualLoop loop;
  CheckedSink sink;
  if (setup & kModel) {
    runModel(loop, sink, sideOf(setup), input);
    return 0;
  }
  HidDevice::ReportHandler deliver;
  const JoySide side = sideOf(setup);
  JoyConDevice device(loop, sink, std::make_unique<ScriptedHidDevice>(&deliver),
                      test::traitsOf(side), test::padInfo(side));
  device.start();
  if (setup & kStreaming) device.stream(kStreamSeconds);
  if (setup & kSequencePlaying) {
    device.play(rumbleFrames(rumbleSegments({{kSequenceMs, 160, 320, 0.6}})), kSequencePriority, true);
  }
  if (setup & kLocatePending) device.locate(kLocateForSeconds);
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
  loop.advance(3.0);  // the watchdog's first look
  return 0;
}
