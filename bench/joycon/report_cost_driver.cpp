// Feeds one controller full input reports under callgrind, with instruction counting switched on
// only around the measured reports: the run's total divided by the report count is the cost of
// one report from the HID callback to the finished event line.
//
// Usage: report_cost_driver still|streaming REPORTS
//   still      a controller lying still, not streaming: no event is built
//   streaming  a turning controller while "joy_gyro" is asked for: one event per report
// Prints {"reports": n, "events": n, "bytes": n} on stdout so the caller can check the case.
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "channel/event_line.h"
#include "hand_loop.h"
#include "joycon/joycon_device.h"

namespace {

using namespace quorvel;

// Enough reports (15 ms apart) for the controller to come to rest and learn its bias, so the
// measured ones take the steady path.
constexpr int kSettleReports = 400;
// Raw gyroscope counts of a controller turning about its z and y axes at a few tens of degrees
// per second: the pointer moves on both axes, so the event carries two non-trivial numbers.
constexpr std::array<int16_t, 3> kTurning{0, 300, 1000};

// Serialises every event as the bridge's writer does on the caller's thread, then drops it.
class LineSink final : public EventSink {
 public:
  void emit(const Json& event) override {
    if (const auto line = eventLine(event)) {
      ++events;
      bytes += static_cast<long>(line->size());
    }
  }
  // Lines a source wrote itself are taken as they are, as the writer takes them.
  void emitLines(const std::string& lines) override {
    events += std::count(lines.begin(), lines.end(), '\n');
    bytes += static_cast<long>(lines.size());
  }
  long events = 0;
  long bytes = 0;
};

int usage() {
  std::fputs("usage: report_cost_driver still|streaming REPORTS\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string_view mode = argv[1];
  const long reports = std::strtol(argv[2], nullptr, 10);
  if ((mode != "still" && mode != "streaming") || reports <= 0) return usage();
  const bool streaming = mode == "streaming";

  bench::HandLoop loop;
  LineSink sink;
  auto hid = std::make_unique<bench::NullHid>();
  auto* device = hid.get();
  JoyConDevice joycon(loop, sink, std::move(hid),
                      *traitsOfProduct(quorvel::joycon::kRightJoyConProduct),
                      bench::rightJoyCon("Joy-Con (R)", "bench-1"));
  joycon.start();
  loop.drainOutput();

  const auto report = streaming ? bench::fullReport(kTurning) : bench::fullReport();
  const auto feed = [&] {
    loop.clock += joycon::kOutputTickSeconds;
    device->handler(report);
  };
  for (int i = 0; i < kSettleReports; ++i) feed();
  if (streaming) joycon.stream(1e9);
  sink.events = sink.bytes = 0;

  CALLGRIND_TOGGLE_COLLECT;
  for (long i = 0; i < reports; ++i) feed();
  CALLGRIND_TOGGLE_COLLECT;

  std::printf("{\"reports\": %ld, \"events\": %ld, \"bytes\": %ld}\n", reports, sink.events,
              sink.bytes);
  return 0;
}
