// The control channel through the real binary: start-up, line handling, the two ways out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "support/bridge_process.h"
#include "support/process/child_process.h"

namespace quorvel::test {
namespace {

using Json = nlohmann::json;

BridgeProcess::Options quietBridge() {
  BridgeProcess::Options options;
  options.env["QUORVEL_BRIDGE_NO_JOY"] = "1";
  return options;
}

// Starts the bridge and reads past "ready".
struct Bridge : BridgeProcess {
  explicit Bridge(Options options = quietBridge()) : BridgeProcess(std::move(options)) {
    ready = readEvent().value_or(Json());
  }
  Json ready;
};

// `count` pings with ids 1 to count, one line each.
std::string pingBurst(int count) {
  std::string burst;
  for (int i = 1; i <= count; ++i) burst += "{\"cmd\":\"ping\",\"id\":" + std::to_string(i) + "}\n";
  return burst;
}

// Reads pongs until the output ends, each the answer to the next id from 1 on; a line that is
// anything else fails the test and ends the reading. Returns how many came in order.
int pongsInOrder(BridgeProcess& bridge, std::chrono::milliseconds quiet) {
  int expected = 1;
  while (auto line = bridge.readLine(quiet)) {
    if (Json::parse(*line, nullptr, false) != Json{{"t", "pong"}, {"id", expected}}) {
      ADD_FAILURE() << "line " << expected << ": " << *line;
      break;
    }
    ++expected;
  }
  return expected - 1;
}

TEST(ControlChannel, ReadyCarriesTheVersionAndTheRealPid) {
  Bridge bridge;
  EXPECT_EQ(bridge.ready,
            (Json{{"t", "ready"}, {"version", QUORVEL_BRIDGE_VERSION}, {"pid", bridge.pid()}}));
}

// Every thread the bridge starts carries a name of its own, so `top -H` tells them apart.
TEST(ControlChannel, TheBridgesThreadsAreNamed) {
  Bridge bridge;
  const std::set<std::string> expected{"quorvel.stdin", "quorvel.stdout", "quorvel.td",
                                       "quorvel.dnssd"};
  std::set<std::string> named;
  const auto tasks = "/proc/" + std::to_string(bridge.pid()) + "/task";
  EXPECT_TRUE(waitUntil(
      [&] {
        named.clear();
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
          std::string name;
          std::getline(std::ifstream(task.path() / "comm"), name);
          named.insert(name);
        }
        return std::includes(named.begin(), named.end(), expected.begin(), expected.end());
      },
      scaledTimeout(5s)))
      << "threads: " << ::testing::PrintToString(named);
}

TEST(ControlChannel, ProbeNoticeIsTheFirstLineAndReadyFollows) {
  auto options = quietBridge();
  options.args = {"--probe"};
  BridgeProcess bridge(options);
  EXPECT_EQ(bridge.readEvent(),
            (Json{{"t", "log"},
                  {"msg", "probe 模式：按手柄按键看输出，Ctrl+C 退出"},
                  {"code", "probe_mode"}}));
  EXPECT_EQ(bridge.readEvent().value_or(Json())["t"], "ready");
}

TEST(ControlChannel, AnswersPingAndUnknownCommandsWithTheirIds) {
  const OffProtocolCommands offProtocol;
  Bridge bridge;
  bridge.writeLine(R"({"cmd":"ping","id":7})");
  bridge.writeLine(R"({"cmd":"ping","id":"7"})");
  bridge.writeLine(R"({"cmd":"ping","id":7.0})");
  bridge.writeLine(R"({"cmd":"ping","id":7.5})");
  bridge.writeLine(R"({"cmd":"PING","id":4})");
  EXPECT_EQ(bridge.readEvent(), (Json{{"t", "pong"}, {"id", 7}}));
  EXPECT_EQ(bridge.readEvent(), (Json{{"t", "pong"}, {"id", 0}}));
  EXPECT_EQ(bridge.readEvent(), (Json{{"t", "pong"}, {"id", 7}}));
  EXPECT_EQ(bridge.readEvent(), (Json{{"t", "pong"}, {"id", 0}}));
  EXPECT_EQ(bridge.readEvent(), (Json{{"t", "error"}, {"id", 4}, {"msg", "未知命令 PING"}, {"code", "unknown_command"}}));
}

TEST(ControlChannel, MalformedLinesAreDroppedAndTheNextValidOneIsHandled) {
  const OffProtocolCommands offProtocol;
  Bridge bridge;
  bridge.write(
      "\n   \n\t\nnot json\n[1,2]\n\"ping\"\n{\"cmd\":\"ping\"\n{\"id\":1}\n{\"cmd\":5}\n");
  bridge.write("  {\"cmd\":\"ping\",\"id\":1}\t\r\n");
  bridge.write("{\"cmd\":\"ping\",\"id\":2}\r\n");
  bridge.write("{\"cmd\":\"a\xff\"}\n");
  EXPECT_EQ(bridge.readEvent(), (Json{{"t", "pong"}, {"id", 1}}));
  EXPECT_EQ(bridge.readEvent(), (Json{{"t", "pong"}, {"id", 2}}));
  EXPECT_EQ(bridge.readEvent(),
            (Json{{"t", "error"},
                  {"id", 0},
                  {"msg", "未知命令 a\xEF\xBF\xBD"},
                  {"code", "unknown_command"}}));
  bridge.closeStdin();
  EXPECT_TRUE(bridge.readAll().empty());
  EXPECT_EQ(bridge.waitExit(), 0);
}

TEST(ControlChannel, EndOfInputHandlesEveryCommandIncludingALastLineWithoutLineFeed) {
  Bridge bridge;
  bridge.write(
      "{\"cmd\":\"ping\",\"id\":1}\n{\"cmd\":\"ping\",\"id\":2}\n{\"cmd\":\"ping\",\"id\":3}");
  bridge.closeStdin();
  const auto lines = bridge.readAll();
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Json::parse(lines[i]), (Json{{"t", "pong"}, {"id", i + 1}}));
  EXPECT_EQ(bridge.waitExit(), 0);
}

TEST(ControlChannel, QuitExitsAtOnceAndLaterCommandsAreNotHandled) {
  Bridge bridge;
  bridge.write("{\"cmd\":\"quit\"}\n{\"cmd\":\"ping\"}\n");
  EXPECT_TRUE(bridge.readAll().empty());
  EXPECT_EQ(bridge.waitExit(), 0);
}

TEST(ControlChannel, AnAlreadyClosedStdinExitsWithStatusZero) {
  auto options = quietBridge();
  options.closedStdin = true;
  Bridge bridge(options);
  EXPECT_EQ(bridge.ready["t"], "ready");
  EXPECT_TRUE(bridge.readAll().empty());
  EXPECT_EQ(bridge.waitExit(), 0);
}

// Started with descriptor 0 closed rather than at its end: the bridge's own first descriptor
// must not become its standard input, which then would never end.
TEST(ControlChannel, StartedWithDescriptorZeroClosedItStillExitsAtTheEndOfInput) {
  auto options = quietBridge();
  options.prefix = {"sh", "-c", "exec \"$0\" \"$@\" 0<&-"};
  Bridge bridge(options);
  EXPECT_EQ(bridge.ready["t"], "ready");
  EXPECT_TRUE(bridge.readAll().empty());
  EXPECT_EQ(bridge.waitExit(), 0);
}

TEST(ControlChannel, HelpAndVersionPrintAndExitZero) {
  for (const char* flag : {"--help", "--version"}) {
    BridgeProcess::Options options;
    options.args = {flag};
    BridgeProcess bridge(options);
    const auto lines = bridge.readAll();
    ASSERT_FALSE(lines.empty()) << flag;
    EXPECT_EQ(bridge.waitExit(), 0) << flag;
    if (std::string(flag) == "--version") {
      EXPECT_EQ(lines[0], "Quorvel Bridge " QUORVEL_BRIDGE_VERSION);
    }
  }
}

TEST(ControlChannel, HundredThousandPingsGetHundredThousandPongsInOrder) {
  constexpr int kPings = 100000;
  Bridge bridge;
  std::thread writer([&] {
    bridge.write(pingBurst(kPings));
    bridge.closeStdin();
  });
  const int answered = pongsInOrder(bridge, 10s);
  writer.join();
  EXPECT_EQ(answered, kPings);
  EXPECT_EQ(bridge.waitExit(), 0);
}

// A parent that left its pipe ends non-blocking: an empty stdin is not its end, and a full
// stdout is waited out, so every answer still arrives, in order, after a pause in the input.
TEST(ControlChannel, NonBlockingPipesLoseNothing) {
  constexpr int kPings = 20000;  // far more answers than a pipe holds
  auto options = quietBridge();
  options.nonBlockingPipes = true;
  Bridge bridge(options);
  ASSERT_EQ(bridge.ready["t"], "ready");
  std::this_thread::sleep_for(100ms);  // the reader finds stdin empty first
  std::thread writer([&] {
    bridge.write(pingBurst(kPings));
    bridge.closeStdin();
  });
  std::this_thread::sleep_for(100ms);  // answers pile up in a full stdout
  const int answered = pongsInOrder(bridge, 5s);
  writer.join();
  EXPECT_EQ(answered, kPings);
  EXPECT_EQ(bridge.waitExit(), 0);
}

// A parent that stopped reading holds the exit up no longer than it takes nothing, and what
// it finds in the pipe afterwards ends with a whole line.
TEST(ControlChannel, AParentThatStoppedReadingDoesNotHoldTheExitUpAndGetsNoCutLine) {
  Bridge bridge;
  // Far more answers than a pipe holds, never read.
  std::string burst;
  for (int i = 0; i < 50000; ++i) burst += "{\"cmd\":\"ping\"}\n";
  std::thread writer([&] {
    bridge.write(burst);
    bridge.closeStdin();
  });
  const auto status = bridge.waitExit(10s);
  writer.join();
  EXPECT_EQ(status, 0);
  const auto lines = bridge.readAll(5s);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) ASSERT_EQ(line, R"({"id":0,"t":"pong"})");
}

// A parent reading slowly but steadily (11 KB/s, a pipe's worth in six seconds) gets every
// answer queued before the end of input, each one whole, however long that takes.
TEST(ControlChannel, ASlowSteadyReaderGetsEveryAnswerWholeAtTheExit) {
  constexpr int kPings = 4000;  // about 90 KB of answers: more than a pipe and a write
  ChildProcess bridge({.argv = {QUORVEL_BRIDGE_BINARY},
                       .env = {{"QUORVEL_BRIDGE_NO_JOY", "1"}},
                       .in = ChildProcess::Stream::kPipe,
                       .out = ChildProcess::Stream::kPipe});
  ASSERT_TRUE(bridge.write(pingBurst(kPings)));
  bridge.closeStdin();
  std::this_thread::sleep_for(200ms);  // the answers pile up, the exit begins
  std::string output;
  char chunk[550];  // every 50 ms: 11 KB/s
  while (true) {
    const ssize_t count = ::read(bridge.stdoutFd(), chunk, sizeof chunk);
    if (count <= 0) break;
    output.append(chunk, static_cast<std::size_t>(count));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(bridge.wait(5s), 0);
  ASSERT_TRUE(output.ends_with("\n"));
  const auto ready = output.find('\n');
  std::string expected;
  for (int i = 1; i <= kPings; ++i)
    expected += "{\"id\":" + std::to_string(i) + ",\"t\":\"pong\"}\n";
  EXPECT_EQ(output.substr(ready + 1), expected);
}

}  // namespace
}  // namespace quorvel::test
