#include "channel/event_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(EventLine, CompactJsonWithOneTrailingLineFeed) {
  const auto line = eventLine({{"t", "log"}, {"msg", "a\nb 原深感"}});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->back(), '\n');
  EXPECT_EQ(line->find('\n'), line->size() - 1);  // the escaped LF keeps it one line
  EXPECT_EQ(line->find(": "), std::string::npos);
  EXPECT_EQ(Json::parse(*line), (Json{{"t", "log"}, {"msg", "a\nb 原深感"}}));
  EXPECT_NE(line->find("原深感"), std::string::npos);  // UTF-8 text, not \u escapes
}

TEST(EventLine, NanOrInfinityAnywhereWritesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(eventLine({{"t", "x"}, {"v", nan}}));
  EXPECT_FALSE(eventLine({{"t", "x"}, {"v", -inf}}));
  EXPECT_FALSE(eventLine({{"t", "x"}, {"nested", {{"list", {1.0, inf}}}}}));
  EXPECT_TRUE(eventLine({{"t", "x"}, {"v", 0.5}}));
}

TEST(EventLine, BadUtf8InAStringIsReplacedNotThrown) {
  const auto line = eventLine({{"t", "x"}, {"d", std::string("a\xff")}});
  ASSERT_TRUE(line);
  EXPECT_EQ(Json::parse(*line)["d"], "a\xEF\xBF\xBD");
}

// Sources that write their own lines must give the parent the very bytes the writer would:
// every control byte, the two JSON specials, DEL, '/', multi-byte UTF-8 and runs between them.
TEST(EventLine, JsonStringIsByteForByteTheWritersString) {
  std::vector<std::string> texts = {"",          "plain",
                                    "\"",        "\\",
                                    "\"\\\"",    "a/b",
                                    "\x7f",      "über 👀 原深感",
                                    "x\"y\\z\n", "\x1f\x20\x7f\xc2\x80"};
  for (int byte = 0; byte < 0x20; ++byte) {
    texts.push_back(std::string(1, static_cast<char>(byte)));
    texts.push_back("run" + std::string(1, static_cast<char>(byte)) + "run");
  }
  for (const auto& text : texts) {
    SCOPED_TRACE(Json(text).dump());
    std::string line = "prefix";
    appendJsonString(line, text);
    EXPECT_EQ(line, "prefix" + Json(text).dump());
  }
}

}  // namespace
}  // namespace quorvel
