#include "channel/utf8.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(Utf8, IllFormedSequencesAreReplaced) {
  struct Case {
    std::string input, expected;
  };
  const std::string r = kFffd;
  const Case cases[] = {
      {"plain", "plain"},
      {"中文 ok", "中文 ok"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},     // 4-byte emoji
      {"a\x80" + std::string("b"), "a" + r + "b"},  // stray continuation
      {"\xC0\xAF", r + r},                          // overlong lead never valid
      {"\xE0\x80\x80", r + r + r},                  // overlong 3-byte
      {"\xED\xA0\x80", r + r + r},                  // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},          // past U+10FFFF
      // The edges of each lead's second byte: the first and last allowed, and the neighbours.
      {"\xC2\x80", "\xC2\x80"},                  // U+0080
      {"\xC1\xBF", r + r},                       // overlong U+007F
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},          // U+0800
      {"\xE0\x9F\xBF", r + r + r},               // overlong U+07FF
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},          // U+FFFF
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},  // U+10000
      {"\xF0\x8F\xBF\xBF", r + r + r + r},       // overlong U+FFFF
      {"\xF0\x80\x80\x80", r + r + r + r},       // overlong U+0000
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xF5\x80\x80\x80", r + r + r + r},       // no lead past F4
      {"\xE4\xB8", r},                           // truncated at the end: one replacement
      {"\xE4\xB8" + std::string("x"), r + "x"},  // truncated before ASCII
      {"\xFF\xFE", r + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeUtf8(c.input), c.expected) << c.input;
    EXPECT_EQ(isValidUtf8(c.input), c.input == c.expected) << c.input;
  }
}

}  // namespace
}  // namespace quorvel
