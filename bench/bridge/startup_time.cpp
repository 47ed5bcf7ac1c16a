// Driver of the start-up figure: the time from starting the bridge to its "ready" line, and
// the time to start and reap a trivial program through the same spawn path, runs interleaved
// so that both see the same machine. Prints both lists of seconds as one JSON object.
//   startup_time RUNS TRIVIAL_PROGRAM bridge [args...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "line_reader.h"

namespace {

using quorvel::bench::LineReader;
using quorvel::bench::monotonicNs;
using quorvel::bench::onPipes;
using quorvel::test::ChildProcess;

constexpr int kReadyTimeoutMs = 10000;

void append(std::string& list, double seconds) {
  if (!list.empty()) list += ",";
  list += std::to_string(seconds);
}

// Seconds to the first line, or a negative value when it is not "ready".
double untilReady(const std::vector<std::string>& bridge) {
  const int64_t start = monotonicNs();
  ChildProcess child(onPipes(bridge));
  LineReader reader(child.stdoutFd());
  std::string line;
  int64_t arrived = 0;
  const bool read = reader.next(line, arrived, kReadyTimeoutMs);
  child.closeStdin();  // the end of input ends the bridge
  child.wait();
  if (!read || line.find("\"ready\"") == std::string::npos) {
    std::fprintf(stderr, "startup_time: first line was not ready: %s\n", line.c_str());
    return -1;
  }
  return static_cast<double>(arrived - start) / 1e9;
}

double startAndReap(const std::string& program) {
  const int64_t start = monotonicNs();
  ChildProcess child(onPipes({program}));
  child.wait();
  return static_cast<double>(monotonicNs() - start) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: startup_time RUNS TRIVIAL_PROGRAM bridge [args...]\n", stderr);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const std::string trivial = argv[2];
  const std::vector<std::string> bridge(argv + 3, argv + argc);
  std::string ready, reaped;
  for (int i = 0; i < runs; ++i) {
    const double seconds = untilReady(bridge);
    if (seconds < 0) return 1;
    append(ready, seconds);
    append(reaped, startAndReap(trivial));
  }
  std::printf("{\"ready\":[%s],\"trivial\":[%s]}\n", ready.c_str(), reaped.c_str());
  return 0;
}
