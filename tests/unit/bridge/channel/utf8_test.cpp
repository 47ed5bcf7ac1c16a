#include "bridge/channel/utf8.h"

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
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},       // 4-byte emoji
      {"a\x80" "b", "a" + r + "b"},                    // stray continuation
      {"\xC0\xAF", r + r},                             // overlong lead never valid
      {"\xE0\x80\x80", r + r + r},                     // overlong 3-byte
      {"\xED\xA0\x80", r + r + r},                     // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},             // past U+10FFFF
      {"\xE4\xB8", r},                                 // truncated at the end: one replacement
      {"\xE4\xB8" "x", r + "x"},                       // truncated before ASCII
      {"\xFF\xFE", r + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeUtf8(c.input), c.expected) << c.input;
    EXPECT_EQ(isValidUtf8(c.input), c.input == c.expected) << c.input;
  }
}

}  // namespace
}  // namespace quorvel
