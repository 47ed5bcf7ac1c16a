// Per-report cost of one controller: the 15 ms output tick and the decoding of a full input
// report. A counting operator new shows what each costs in heap allocations (a report: none;
// a tick: the one-shot timer it arms for the next tick that sends).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "hand_loop.h"
#include "joycon/joycon_device.h"

namespace {

std::atomic<long> gAllocations{0};

}  // namespace

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quorvel {
namespace {

class NullSink final : public EventSink {
 public:
  void emit(const Json&) override { ++events; }
  void emitLines(const std::string& lines) override {
    events += std::count(lines.begin(), lines.end(), '\n');
  }
  long events = 0;
};

using bench::HandLoop;
using bench::NullHid;

struct Rig {
  Rig() {
    auto hid = std::make_unique<NullHid>();
    device = hid.get();
    joycon = std::make_unique<JoyConDevice>(loop, sink, std::move(hid),
                                            *traitsOfProduct(quorvel::joycon::kRightJoyConProduct),
                                            bench::rightJoyCon("b", "b"));
    joycon->start();
  }
  void refill() {
    joycon->play(sequence, 1, false);
    for (int i = 0; i < 50; ++i) joycon->setLights(0x01);
  }
  HandLoop loop;
  NullSink sink;
  NullHid* device;
  std::unique_ptr<JoyConDevice> joycon;
  RumbleSequence sequence = rumbleFrames(rumbleSegments({{12000, 160, 320, 0.5, 320, 640, 0.9}}));
};

void BM_OutputTick(benchmark::State& state) {
  Rig rig;
  rig.loop.drainOutput();  // start-up sequence out of the way
  rig.refill();
  const long before = gAllocations.load();
  long ticks = 0;
  for (auto _ : state) {
    if (!rig.loop.tick) {
      state.PauseTiming();
      rig.refill();
      state.ResumeTiming();
    }
    rig.loop.fireTick();
    ++ticks;
  }
  // Refills allocate (a new output timer, queued subcommands); count only what ticks cost by
  // measuring a clean run of one full sequence as well.
  rig.refill();
  const long clean = gAllocations.load();
  for (std::size_t i = 0; i < rig.sequence.size(); ++i) rig.loop.fireTick();
  state.counters["allocs_per_tick"] =
      static_cast<double>(gAllocations.load() - clean) / rig.sequence.size();
  benchmark::DoNotOptimize(before);
  benchmark::DoNotOptimize(ticks);
}
BENCHMARK(BM_OutputTick);

void fullReports(benchmark::State& state, bool streaming) {
  Rig rig;
  rig.loop.drainOutput();
  const auto report = bench::fullReport();
  // The first report always reports, and a controller at rest reports once more: settle.
  for (int i = 0; i < 400; ++i) {
    rig.loop.clock += joycon::kOutputTickSeconds;
    rig.device->handler(report);
  }
  if (streaming) {
    rig.joycon->stream(1e9);
    // The first line sizes the buffer that every later one reuses.
    rig.loop.clock += joycon::kOutputTickSeconds;
    rig.device->handler(report);
  }
  const long before = gAllocations.load();
  long reports = 0;
  for (auto _ : state) {
    rig.loop.clock += joycon::kOutputTickSeconds;
    rig.device->handler(report);
    ++reports;
  }
  state.counters["allocs_per_report"] =
      reports ? static_cast<double>(gAllocations.load() - before) / reports : 0;
  state.counters["events"] = static_cast<double>(rig.sink.events);
}

void BM_FullReport(benchmark::State& state) { fullReports(state, false); }
BENCHMARK(BM_FullReport);
// With pointer streaming on, each report writes one "joy_gyro" line: the event's own cost.
void BM_FullReportStreaming(benchmark::State& state) { fullReports(state, true); }
BENCHMARK(BM_FullReportStreaming);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
