#include "channel/command_reader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "channel/command_parser.h"

namespace quorvel {
namespace {

// A literal's every byte, NULs included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

TEST(ParseCommandLine, OnlyJsonObjectsBecomeCommands) {
  for (const char* dropped : {"", "   ", "\t", "not json", "[1,2]", "\"cmd\"", "42", "null",
                              "{\"cmd\":\"ping\"", "{\"cmd\":\"ping\"} x"}) {
    EXPECT_EQ(parseCommandLine(dropped), std::nullopt) << "'" << dropped << "'";
  }
  EXPECT_EQ(parseCommandLine(" \t{\"cmd\":\"ping\"}\t "), Command(Json{{"cmd", "ping"}}));
}

// Where two JSON parsers are known to part ways; every line either becomes the command
// written beside it or is dropped.
TEST(ParseCommandLine, EdgesOfJsonGiveTheSameCommandsAsAPlainParse) {
  const struct {
    std::string line;
    std::optional<Json> command;
  } cases[] = {
      {R"({"a":1,"a":2})", Json{{"a", 2}}},  // the later of two equal keys
      {R"({"a":-0})", Json{{"a", 0}}},
      {R"({"a":-0.0})", Json{{"a", -0.0}}},
      {R"({"a":1.0})", Json{{"a", 1.0}}},
      {R"({"a":1e2})", Json{{"a", 100.0}}},
      {R"({"a":1e400})", std::nullopt},  // out of a double's range
      {R"({"a":18446744073709551615})", Json{{"a", UINT64_MAX}}},
      {R"({"a":123456789012345678901234567890})", Json{{"a", 1.2345678901234568e29}}},
      {R"({"a":-9223372036854775809})", Json{{"a", -9223372036854775808.0}}},
      {"\xEF\xBB\xBF{\"a\":1}", Json{{"a", 1}}},  // a byte order mark in front
      {R"({"a":"\ud83d\ude00"})", Json{{"a", "\xF0\x9F\x98\x80"}}},
      {R"({"a":"\ud800"})", std::nullopt},  // a surrogate without its pair
      {R"({"a":"\udc00x"})", std::nullopt},
      {std::string(R"({"a":"x\u0000y"})"), Json{{"a", bytes("x\0y")}}},
      {R"({"a":{"b":[1]},"c":[1,[2]],"d":[[1],[]]})",
       Json{{"a", {{"b", {1}}}}, {"c", {1, {2}}}, {"d", {{1}, Json::array()}}}},
      {"{}", Json::object()},
      {"{}{}", std::nullopt},
      {R"({"a":1}])", std::nullopt},
      {R"({"a":01})", std::nullopt},
      {R"({"a":NaN})", std::nullopt},
      {"{\"a\":\"\t\"}", std::nullopt},  // a raw control character in a string
      // A NUL byte is no JSON token: what stands before it is no command, nor what after it.
      {bytes("{\"cmd\":\"ping\",\"id\":2}\0garbage"), std::nullopt},
      {bytes("{\"cmd\":\"ping\"}\0{\"cmd\":\"quit\"}"), std::nullopt},
      {bytes("\xEF\xBB\xBF{\"a\":1}\0"), std::nullopt},  // for the other parser
      {bytes("\0{\"a\":1}"), std::nullopt},
      {bytes("{\"a\":\"x\0y\"}"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto command = parseCommandLine(c.line);
    ASSERT_EQ(command.has_value(), c.command.has_value());
    if (command) {
      EXPECT_EQ(*command, Command(*c.command));
    }
  }
  // The values as arguments read them.
  const auto zero = parseCommandLine(R"({"z":-0,"w":1.0,"big":123456789012345678901234567890})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->integer("z"), 0);
  EXPECT_EQ(zero->integer("w"), 1);
  EXPECT_EQ(zero->integer("big"), std::nullopt);
  EXPECT_DOUBLE_EQ(zero->number("big", 0), 1.2345678901234568e29);
}

TEST(ParseCommandLine, BadUtf8BecomesReplacementCharacters) {
  const auto command = parseCommandLine(
      "{\"cmd\":\"a\xff"
      "b\"}");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->text("cmd"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ParseCommandLine, NestingBeyondAnyCommandsNeedIsDroppedBeforeParsing) {
  const auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string inner;
    for (int i = 0; i < depth; ++i) inner += open;
    inner += "1";
    for (int i = 0; i < depth; ++i) inner += close;
    return "{\"cmd\":\"ping\",\"x\":" + inner + "}";
  };
  // 128 levels in all, the command object included, still parse; one more does not.
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    SCOPED_TRACE(open);
    EXPECT_TRUE(parseCommandLine(nested(127, open, close)));
    EXPECT_FALSE(parseCommandLine(nested(128, open, close)));
    EXPECT_FALSE(parseCommandLine(nested(100000, open, close)));
  }
  // Brackets inside strings, after an escaped quote too, are text and do not count.
  const std::string brackets(1000, '[');
  const auto quoted = parseCommandLine("{\"cmd\":\"ping\",\"s\":\"\\\"" + brackets + "\"}");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->text("s"), "\"" + brackets);
}

TEST(LineSplitter, SplitsOnLfDropsCrAndKeepsALastLineForFinish) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  splitter.feed("one\r\ntw");
  splitter.feed("o\n\nthr");
  splitter.feed("ee");
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", ""}));
  splitter.finish();
  EXPECT_EQ(lines.back(), "three");
  splitter.finish();  // nothing left: no extra line
  EXPECT_EQ(lines.size(), 4u);
}

TEST(StartCommandReader, HandsOverEveryCommandInOrderThenTheEnd) {
  const std::string input = "{\"n\":1}\nbroken\n{\"n\":2}\r\n\n{\"n\":3}";
  std::size_t offset = 0;
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::string> seen;
  bool ended = false;
  startCommandReader(
      [&](char* buffer, std::size_t capacity) {
        // Hand out the input a few bytes at a time, as a pipe might.
        const std::size_t count = std::min<std::size_t>({capacity, 5, input.size() - offset});
        input.copy(buffer, count, offset);
        offset += count;
        return count;
      },
      [&](Command& command) {
        std::lock_guard lock(mutex);
        seen.push_back("n" + std::to_string(command.integer("n", 0)));
      },
      [&] {
        std::lock_guard lock(mutex);
        seen.push_back("end");
        ended = true;
        done.notify_one();
      });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(5), [&] { return ended; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"n1", "n2", "n3", "end"}));
}

}  // namespace
}  // namespace quorvel
