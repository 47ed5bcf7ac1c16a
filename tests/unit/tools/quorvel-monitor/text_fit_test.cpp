#include "text_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::monitor {
namespace {

TEST(FitToWidth, CutsBetweenCharactersCountingWideOnesTwice) {
  struct Case {
    std::string text;
    int columns;
    std::string expected;
  };
  const Case cases[] = {
      {"hello world", 5, "hello"},
      {"hello", 10, "hello"},
      {"hello", 0, ""},
      // 原深感 is three wide characters, six columns: five columns hold two of them.
      {"\xe5\x8e\x9f\xe6\xb7\xb1\xe6\x84\x9f", 5, "\xe5\x8e\x9f\xe6\xb7\xb1"},
      {"\xe5\x8e\x9f\xe6\xb7\xb1\xe6\x84\x9f", 6, "\xe5\x8e\x9f\xe6\xb7\xb1\xe6\x84\x9f"},
      {"a\xe5\x8e\x9f", 2, "a"},
      // é (two bytes) and the euro sign (three) are one column each.
      {"\xc3\xa9\xe2\x82\xac!", 2, "\xc3\xa9\xe2\x82\xac"},
      // A full-width letter and an emoji beyond the basic plane are two.
      {"\xef\xbc\xa1x", 2, "\xef\xbc\xa1"},
      {"\xf0\x9f\x98\x80x", 3, "\xf0\x9f\x98\x80x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fitToWidth(c.text, c.columns), c.expected) << c.text << " in " << c.columns;
}

// A datagram's text is anyone's: nothing in it may reach the terminal as a control.
TEST(FitToWidth, ControlsAndBrokenBytesBecomeQuestionMarks) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a\nb\tc\rd", "a?b?c?d"},
      {"\x1b[2J\x1b]0;title\x07", "?[2J?]0;title?"},
      {"x\x7f"
       "y",
       "x?y"},
      {"\xc2\x9b"
       "31m",
       "?31m"},                  // C1 control sequence introducer
      {"\xff\xfe ok", "?? ok"},  // bytes that start nothing
      {"\xe5\x8e", "??"},        // a character cut short at the end
      {"\xe5(", "?("},           // a lead byte without its continuation
      {"\xc0\xaf", "??"},        // an overlong "/"
      {"\xed\xa0\x80", "???"},   // a UTF-16 surrogate
      {std::string("a\0b", 3), "a?b"},
  };
  for (const auto& c : cases) EXPECT_EQ(fitToWidth(c.text, 40), c.expected);
  EXPECT_EQ(fitToWidth("\n\n\n", 2), "??");
}

}  // namespace
}  // namespace quorvel::monitor
