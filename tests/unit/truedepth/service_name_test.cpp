// Service names cut to one DNS label at a character boundary.
#include "truedepth/service_name.h"

#include <gtest/gtest.h>

namespace quorvel::test {
namespace {

std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(ServiceNameTest, LongNamesAreCutToSixtyThreeBytesBetweenCharacters) {
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"Desk", "Desk"},
      {repeat("a", 63), repeat("a", 63)},
      {repeat("a", 64), repeat("a", 63)},
      {repeat("书", 30), repeat("书", 21)},              // 3-byte characters, 63 fits exactly
      {"a" + repeat("书", 30), "a" + repeat("书", 20)},  // 61 bytes: a 22nd would end at 64
      {"ab" + repeat("é", 31), "ab" + repeat("é", 30)},  // 2-byte characters, 62 bytes
      {repeat("😀", 16), repeat("😀", 15)},                // 4-byte characters, 60 bytes
      {std::string("Desk\0Phone", 10), "Desk"},          // C text to the daemon
      {std::string("\0Desk", 5), ""},
      {std::string("书\0", 4) + repeat("a", 70), "书"},  // the NUL before the length
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(serviceInstanceName(name), expected) << name;
  }
}

}  // namespace
}  // namespace quorvel::test
