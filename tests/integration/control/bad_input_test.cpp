// Bad input on the control channel, through the real binary: huge lines, broken UTF-8, deep
// nesting, numbers no integer holds, and a parent that closes the bridge's stdout.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "channel/utf8.h"
#include "support/bridge_process.h"
#include "support/sanitized_build.h"

namespace quorvel::test {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kHugeLine = 10 * 1024 * 1024;
const std::string kReplacement = "\xEF\xBF\xBD";

struct Bridge : BridgeProcess {
  Bridge() : BridgeProcess(options()) { EXPECT_TRUE(waitFor("ready")); }
  static Options options() {
    Options options;
    options.env["QUORVEL_BRIDGE_NO_JOY"] = "1";
    return options;
  }
  // Sends a ping and returns every line written before its pong; each must be UTF-8 JSON.
  std::vector<Json> linesBeforePong(int id) {
    send({{"cmd", "ping"}, {"id", id}});
    std::vector<Json> lines;
    while (auto line = readLine(10s)) {
      EXPECT_TRUE(isValidUtf8(*line)) << "line of " << line->size() << " bytes";
      const Json event = Json::parse(*line, nullptr, false);
      EXPECT_FALSE(event.is_discarded()) << line->substr(0, 200);
      if (event == Json{{"t", "pong"}, {"id", id}}) return lines;
      lines.push_back(event);
    }
    ADD_FAILURE() << "no pong " << id;
    return lines;
  }
};

std::string nested(std::size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(BadInput, TenMegabyteLinesLeaveTheNextLinesIntactAndMemoryBounded) {
  const OffProtocolCommands offProtocol;
  const std::string padding(kHugeLine, 'x');
  const std::string name(kHugeLine, 'n');
  struct Case {
    const char* what;
    std::string line;
    std::vector<Json> answer;
  };
  const std::vector<Case> cases = {
      {"padded ping",
       R"({"cmd":"ping","id":5,"pad":")" + padding + "\"}",
       {{{"t", "pong"}, {"id", 5}}}},
      {"garbage", std::string(kHugeLine, 'g'), {}},
      {"padding of broken UTF-8",
       R"({"cmd":"ping","id":6,"pad":")" + std::string(kHugeLine, '\xff') + "\"}",
       {{{"t", "pong"}, {"id", 6}}}},
      {"unknown command echoed whole",
       R"({"cmd":")" + name + "\"}",
       {{{"t", "error"}, {"id", 0}, {"msg", "未知命令 " + name}, {"code", "unknown_command"}}}},
  };
  Bridge bridge;
  for (int round = 0; round < 2; ++round) {
    for (const auto& test : cases) {
      SCOPED_TRACE(test.what);
      bridge.writeLine(test.line);
      EXPECT_EQ(bridge.linesBeforePong(round), test.answer);
    }
  }
  // Afterwards the bridge holds what its threads' allocators keep of a few copies of the
  // largest line (it levels off near 150 MB over many rounds), nothing that grows with them.
  constexpr long kResidentLimitKb = 256 * 1024;
  if (!memoryFiguresDistorted()) {
    EXPECT_LE(bridge.statusKb("VmRSS").value_or(0), kResidentLimitKb);
  }
}

TEST(BadInput, BrokenUtf8BecomesReplacementCharactersAndEveryLineStaysUtf8) {
  const OffProtocolCommands offProtocol;
  // Each broken form inside the name of an unknown command, which the error echoes.
  const std::vector<std::pair<std::string, int>> forms = {
      {"\x80", 1},              // lone continuation byte
      {"\xbf\xbf", 2},          // two of them
      {"\xc0\xaf", 2},          // overlong "/" in two bytes
      {"\xe0\x80\xaf", 3},      // overlong "/" in three bytes
      {"\xed\xa0\x80", 3},      // UTF-16 surrogate D800
      {"\xe2\x82", 1},          // "€" cut short
      {"\xf0\x9f\x98", 1},      // an emoji cut short
      {"\xf4\x90\x80\x80", 4},  // beyond U+10FFFF
      {"\xfe\xff", 2},          // bytes UTF-8 never uses
  };
  Bridge bridge;
  int id = 0;
  for (const auto& [bytes, replacements] : forms) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    bridge.write("{\"cmd\":\"a" + bytes + "b\",\"id\":" + std::to_string(++id) + "}\n");
    std::string echoed = "未知命令 a";
    for (int i = 0; i < replacements; ++i) echoed += kReplacement;
    EXPECT_EQ(bridge.linesBeforePong(id),
              (std::vector<Json>{{{"t", "error"},
                                  {"id", id},
                                  {"msg", echoed + "b"},
                                  {"code", "unknown_command"}}}));
  }
  // Outside a string the replacement is no JSON token, and escapes of lone surrogates name no
  // character: each line is malformed and dropped.
  for (const std::string line :
       {"\xff{\"cmd\":\"ping\"}", "{\"cmd\":\"ping\"}\xc0", "{\"cmd\":\"ping\",\xe2\x82:1}",
        "{\"cmd\":\"\\ud800\"}", "{\"cmd\":\"\\udc00\\ud800\"}"}) {
    SCOPED_TRACE(testing::PrintToString(line));
    bridge.writeLine(line);
    EXPECT_TRUE(bridge.linesBeforePong(++id).empty());
  }
}

TEST(BadInput, DeepNestingIsDroppedCheaplyAndTheNextCommandAnswered) {
  const OffProtocolCommands offProtocol;
  constexpr std::size_t kDepth = 100000;
  Bridge bridge;
  int id = 0;
  for (const std::string& value :
       {nested(kDepth, "[", "", "]"), nested(kDepth, "{\"a\":", "1", "}")}) {
    bridge.writeLine(value);
    EXPECT_TRUE(bridge.linesBeforePong(++id).empty());
    bridge.writeLine(R"({"cmd":"ping","id":99,"x":)" + value + "}");
    EXPECT_TRUE(bridge.linesBeforePong(++id).empty());
  }
  // 10 MB of brackets: parsed into a tree that took some 0.5 GB; dropped, the line's copies.
  bridge.writeLine(nested(kHugeLine / 2, "[", "", "]"));
  EXPECT_TRUE(bridge.linesBeforePong(++id).empty());
  constexpr long kPeakLimitKb = 64 * 1024;
  if (!memoryFiguresDistorted()) {
    EXPECT_LE(bridge.statusKb("VmHWM").value_or(0), kPeakLimitKb);
  }
}

// A NUL byte ends no line and makes none valid: neither the command before it nor the quit
// after it is handled.
TEST(BadInput, ALineWithANulOutsideAStringIsAnsweredByNothing) {
  const OffProtocolCommands offProtocol;
  Bridge bridge;
  bridge.write(std::string("{\"cmd\":\"ping\",\"id\":2}\0garbage\n", 30));
  bridge.write(std::string("{\"cmd\":\"ping\",\"id\":3}\0{\"cmd\":\"quit\"}\n", 37));
  EXPECT_TRUE(bridge.linesBeforePong(4).empty());
  bridge.closeStdin();
  EXPECT_TRUE(bridge.readAll().empty());
  EXPECT_EQ(bridge.waitExit(), 0);
}

// A line far above the usual size, and the answer that echoes it, leave nothing behind: the
// reader's partial line, the command that held it, the writer's batches and the allocator's
// free memory all go back to the system.
TEST(BadInput, MemoryComesBackAfterAThirtyMegabyteLine) {
  if (memoryFiguresDistorted()) GTEST_SKIP() << "the sanitizer runtime keeps freed memory";
  constexpr std::size_t kLine = 30 * 1024 * 1024;
  constexpr long kSlackKb = 4 * 1024;
  Bridge bridge;
  EXPECT_TRUE(bridge.linesBeforePong(1).empty());
  const long before = bridge.statusKb("VmRSS").value_or(0);
  bridge.writeLine(R"({"cmd":"ping","id":2,"pad":")" + std::string(kLine, 'x') + "\"}");
  EXPECT_EQ(bridge.linesBeforePong(3), (std::vector<Json>{{{"t", "pong"}, {"id", 2}}}));
  const std::string name(kLine, 'n');
  bridge.writeLine(R"({"cmd":")" + name + "\"}");
  const auto lines = bridge.linesBeforePong(4);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["msg"], "未知命令 " + name);
  std::this_thread::sleep_for(2s);
  EXPECT_LE(bridge.statusKb("VmRSS").value_or(0), before + kSlackKb) << "before: " << before;
}

TEST(BadInput, NumbersNoIntegerHoldsGiveTheDefaultAndUnrepresentableOnesDropTheLine) {
  const OffProtocolCommands offProtocol;
  const std::vector<std::pair<std::string, std::vector<Json>>> ids = {
      {"18446744073709551616", {{{"t", "pong"}, {"id", 0}}}},
      {"99999999999999999999999", {{{"t", "pong"}, {"id", 0}}}},
      {"9223372036854775808", {{{"t", "pong"}, {"id", 0}}}},
      {"1e30", {{{"t", "pong"}, {"id", 0}}}},
      {"-1e30", {{{"t", "pong"}, {"id", 0}}}},
      {"9223372036854775807", {{{"t", "pong"}, {"id", INT64_MAX}}}},
      {"-9223372036854775808", {{{"t", "pong"}, {"id", INT64_MIN}}}},
      {"1e400", {}},  // beyond any double: the parser refuses the line
      {"-1e400", {}},
  };
  Bridge bridge;
  for (const auto& [id, answer] : ids) {
    SCOPED_TRACE(id);
    bridge.writeLine(R"({"cmd":"ping","id":)" + id + "}");
    EXPECT_EQ(bridge.linesBeforePong(1), answer);
  }
}

TEST(BadInput, AParentThatClosesStdoutStillGetsACleanExit) {
  constexpr int kFlood = 200000;
  std::signal(SIGPIPE, SIG_IGN);  // a bridge that died early fails the test, not this process
  for (const bool writing : {false, true}) {
    for (const bool byQuit : {false, true}) {
      SCOPED_TRACE(std::string(writing ? "while writing" : "while idle") +
                   (byQuit ? ", then quit" : ", then end of input"));
      Bridge bridge;
      std::string burst;
      if (writing) {
        for (int i = 0; i < kFlood; ++i) burst += "{\"cmd\":\"ping\"}\n";
        bridge.write(burst.substr(0, burst.size() / 4));
        EXPECT_TRUE(bridge.readLine());  // answers are flowing
      }
      bridge.closeStdout();
      // Commands keep being handled with nobody listening: the bridge must not die of it.
      std::thread writer([&] {
        bridge.write(burst.substr(burst.size() / 4));
        bridge.writeLine(R"({"cmd":"ping","id":1})");
        if (byQuit) bridge.writeLine(R"({"cmd":"quit"})");
        bridge.closeStdin();
      });
      EXPECT_EQ(bridge.waitExit(10s), 0);
      writer.join();
    }
  }
}

}  // namespace
}  // namespace quorvel::test
