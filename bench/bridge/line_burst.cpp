// Driver of the command-throughput figure: starts a program on pipes, writes a burst of
// "ping" lines numbered from 1 from one thread while this one reads the replies, and prints the
// time from the first byte written to the last reply read, once per repetition, as one JSON
// object. Every reply must answer the next ping, in order: with REPLY "pong" the bridge's
// {"id":N,"t":"pong"}, with "echo" the ping line itself; any other line fails the run.
//   line_burst LINES REPEATS SKIP_FIRST_LINE REPLY program [args...]
// SKIP_FIRST_LINE 1 waits for one line (the bridge's "ready") before the clock starts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "line_reader.h"

namespace {

using quorvel::bench::LineReader;
using quorvel::bench::monotonicNs;
using quorvel::bench::onPipes;
using quorvel::test::ChildProcess;

// A reply that takes longer than this means the program has stopped answering.
constexpr int kReplyTimeoutMs = 10000;

std::string pingLine(long id) { return "{\"cmd\":\"ping\",\"id\":" + std::to_string(id) + "}"; }
std::string pongLine(long id) { return "{\"id\":" + std::to_string(id) + ",\"t\":\"pong\"}"; }

std::string pingLines(long count) {
  std::string lines;
  for (long id = 1; id <= count; ++id) lines += pingLine(id) + "\n";
  return lines;
}

// Seconds for one burst, or a negative value when replies went missing.
double burst(const std::vector<std::string>& program, const std::string& input, long lines,
             bool skipFirstLine, bool pongs) {
  ChildProcess child(onPipes(program));
  LineReader reader(child.stdoutFd());
  std::string line;
  int64_t at = 0;
  if (skipFirstLine && !reader.next(line, at, kReplyTimeoutMs)) return -1;

  const int64_t start = monotonicNs();
  std::thread writer([&] { child.write(input); });
  long replies = 0;
  bool inOrder = true;
  while (inOrder && replies < lines && reader.next(line, at, kReplyTimeoutMs)) {
    const long id = replies + 1;
    inOrder = line == (pongs ? pongLine(id) : pingLine(id));
    if (inOrder) ++replies;
  }
  const int64_t end = monotonicNs();
  writer.join();
  child.closeStdin();
  child.wait();
  if (replies < lines) {
    std::fprintf(stderr, "line_burst: %ld of %ld replies in order%s%s\n", replies, lines,
                 inOrder ? "" : ", then: ", inOrder ? "" : line.c_str());
    return -1;
  }
  return static_cast<double>(end - start) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string reply = argc > 4 ? argv[4] : "";
  if (argc < 6 || (reply != "pong" && reply != "echo")) {
    std::fputs("usage: line_burst LINES REPEATS SKIP_FIRST_LINE pong|echo program [args...]\n",
               stderr);
    return 2;
  }
  const long lines = std::atol(argv[1]);
  const int repeats = std::atoi(argv[2]);
  const bool skipFirstLine = std::atoi(argv[3]) != 0;
  const std::vector<std::string> program(argv + 5, argv + argc);
  const std::string input = pingLines(lines);

  std::string seconds;
  for (int i = 0; i < repeats; ++i) {
    const double taken = burst(program, input, lines, skipFirstLine, reply == "pong");
    if (taken < 0) return 1;
    if (!seconds.empty()) seconds += ",";
    seconds += std::to_string(taken);
  }
  std::printf("{\"lines\":%ld,\"seconds\":[%s]}\n", lines, seconds.c_str());
  return 0;
}
