// Cost of the per-line work of the control channel: serialising an event on the caller's
// thread, and turning a command line into its object on the reader thread.
#include <benchmark/benchmark.h>

#include "channel/command_parser.h"
#include "channel/event_line.h"

namespace {

using quorvel::Json;

void SerialiseJoyEvent(benchmark::State& state) {
  const Json event = {{"t", "joy"}, {"side", "R"}, {"id", "98b6e9a1c2d3"}, {"b", 4096},
                      {"lx", 0.0},  {"ly", 0.0},   {"rx", -0.418},         {"ry", 0.731},
                      {"bat", 4},   {"chg", false}};
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::eventLine(event));
}
BENCHMARK(SerialiseJoyEvent);

void ParseCommandLine(benchmark::State& state) {
  const std::string line =
      R"({"cmd":"rumble_seq","side":"R","seq":[[70,160,320,0.5],[120,0,0,0]],"prio":2})";
  quorvel::CommandParser parser;  // as the reader thread keeps it
  quorvel::Command command;
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(line, command));
}
BENCHMARK(ParseCommandLine);

}  // namespace

BENCHMARK_MAIN();
