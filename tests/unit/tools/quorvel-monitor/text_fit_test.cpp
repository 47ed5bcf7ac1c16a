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
      // Wide by the C library's tables, beyond any short list of ranges: umbrella with rain
      // (U+2614), rocket (U+1F680), robot (U+1F916).
      {"\xe2\x98\x94x", 2, "\xe2\x98\x94"},
      {"\xf0\x9f\x9a\x80\xf0\x9f\xa4\x96", 3, "\xf0\x9f\x9a\x80"},
      {"\xf0\x9f\x9a\x80\xf0\x9f\xa4\x96", 4, "\xf0\x9f\x9a\x80\xf0\x9f\xa4\x96"},
      // A combining acute accent takes no column of its own.
      {"e\xcc\x81x", 2, "e\xcc\x81x"},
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
      // Every bidirectional control, which would reorder what follows it: U+061C, U+200E,
      // U+200F, U+202A to U+202E, U+2066 to U+2069.
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f", "???"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "?????"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????"},
      {"abc\xe2\x80\xae"
       "fdp.exe",
       "abc?fdp.exe"},
      // The line separator U+2028, which the C library calls unprintable.
      {"a\xe2\x80\xa8"
       "b",
       "a?b"},
  };
  for (const auto& c : cases) EXPECT_EQ(fitToWidth(c.text, 40), c.expected);
  EXPECT_EQ(fitToWidth("\n\n\n", 2), "??");
}

}  // namespace
}  // namespace quorvel::monitor
