/*
 * Follows input from raw bytes to commands: chunks are cut into lines, lines are parsed into JSON
 * objects or dropped, and a reader delivers the results through callbacks. Splitting and parsing
 * are tested by direct calls. The reader test instead collects what the callbacks report under a
 * mutex and waits for the end callback before comparing.
 */
#include "bridge/channel/command_reader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace quorvel {
namespace {

// Valid JSON of another kind is dropped just like broken text, and so is an object with anything
// but blanks after it.
TEST(ParseCommandLine, OnlyJsonObjectsBecomeCommands) {
  for (const char* dropped : {"", "   ", "\t", "not json", "[1,2]", "\"cmd\"", "42", "null",
                              "{\"cmd\":\"ping\"", "{\"cmd\":\"ping\"} x"}) {
    EXPECT_EQ(parseCommandLine(dropped), std::nullopt) << "'" << dropped << "'";
  }
  EXPECT_EQ(parseCommandLine(" \t{\"cmd\":\"ping\"}\t "), Json({{"cmd", "ping"}}));
}

TEST(ParseCommandLine, BadUtf8BecomesReplacementCharacters) {
  // The literal is split after \xff because "b" is a hex digit and would otherwise be read as part
  // of the escape. The byte FF never occurs in UTF-8 and turns into U+FFFD, whose encoding is EF
  // BF BD.
  const auto command = parseCommandLine("{\"cmd\":\"a\xff" "b\"}");
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["cmd"], "a\xEF\xBF\xBD" "b");
}

TEST(ParseCommandLine, NestingBeyondAnyCommandsNeedIsDroppedBeforeParsing) {
  // Builds `depth` levels inside the command object, so 127 gives 128 in all and 128 gives 129.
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
  // The string value opens with an escaped quote. A depth count that took it for the closing quote
  // would see the 1000 brackets as nesting and drop the command.
  const auto quoted = parseCommandLine("{\"cmd\":\"ping\",\"s\":\"\\\"" + brackets + "\"}");
  ASSERT_TRUE(quoted);
  EXPECT_EQ((*quoted)["s"], "\"" + brackets);
}

TEST(LineSplitter, SplitsOnLfDropsCrAndKeepsALastLineForFinish) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  // "tw" has to be held until the next chunk brings "o" and its line feed; the second line feed
  // there yields an empty line. "thr" and "ee" join up but have no line feed, so they wait for
  // finish().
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
  // The broken and the blank line must vanish without a callback, while the last command arrives
  // although no line feed ends it.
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
      [&](Json command) {
        std::lock_guard lock(mutex);
        seen.push_back(command.dump());
      },
      [&] {
        std::lock_guard lock(mutex);
        seen.push_back("end");
        // Set under the mutex, so the waiting test cannot miss the change between checking it and
        // going to sleep.
        ended = true;
        done.notify_one();
      });
  std::unique_lock lock(mutex);
  // The time limit turns a reader that never ends into a failure instead of a hang.
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(5), [&] { return ended; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}", "end"}));
}

}  // namespace
}  // namespace quorvel
