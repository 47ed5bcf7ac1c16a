/*
 * Checks that an event becomes exactly one line of JSON, or nothing when a value cannot be
 * expressed. Results are both parsed back and searched as text, covering meaning as well as
 * layout.
 */
#include "bridge/event_line.h"

#include <gtest/gtest.h>

#include <limits>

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

// JSON has no spelling for these numbers. One of them, even deep in a nested list, voids the whole
// event rather than just its field.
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

}  // namespace
}  // namespace quorvel
