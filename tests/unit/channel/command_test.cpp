/*
 * Checks how typed arguments are read from a JSON object by key. Each test parses literal text
 * with object(), wraps it in a Command and asks for a value of one type. A missing key or a value
 * of the wrong kind gives the default or nullopt instead of an error, and text is not converted to
 * a number.
 */
#include "channel/command.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

Json object(const char* text) { return Json::parse(text); }

TEST(Command, IntegerAcceptsWholeNumbersOnly) {
  struct Case {
    const char* json;
    std::optional<int64_t> expected;
  };
  // What counts is the value, not the spelling: 70.0 is whole and passes, 70.5 does not. The lower
  // limit is -2^63, which a double holds exactly, so it is accepted even in exponent form; one
  // past the upper limit is refused, not wrapped.
  const Case cases[] = {
      {R"({"v":70})", 70},
      {R"({"v":70.0})", 70},
      {R"({"v":-3})", -3},
      {R"({"v":70.5})", std::nullopt},
      {R"({"v":"7"})", std::nullopt},
      {R"({"v":true})", std::nullopt},
      {R"({"v":null})", std::nullopt},
      {R"({"v":9223372036854775807})", INT64_MAX},
      {R"({"v":9223372036854775808})", std::nullopt},  // past the signed range
      {R"({"v":-9.223372036854775808e18})", INT64_MIN},
      {R"({"v":1e19})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json value = object(c.json);
    EXPECT_EQ(Command(value).integer("v"), c.expected) << c.json;
  }
}

TEST(Command, OtherKindsFallBackToTheirDefaultsOnTheWrongKind) {
  // The "wrong_" keys are present but hold another kind, which must act like an absent key. An
  // integer does serve as a number, so 2 reads as 2.0, but 1 does not serve as true.
  const Json value =
      object(R"({"s":"x","n":1.5,"i":2,"b":true,"wrong_s":3,"wrong_n":"1","wrong_b":1})");
  const Command command(value);
  EXPECT_EQ(command.string("s", "d"), "x");
  EXPECT_EQ(command.string("wrong_s", "d"), "d");
  EXPECT_EQ(command.optionalString("wrong_s"), std::nullopt);
  EXPECT_EQ(command.optionalString("missing"), std::nullopt);
  EXPECT_DOUBLE_EQ(command.number("n", 9), 1.5);
  EXPECT_DOUBLE_EQ(command.number("i", 9), 2.0);
  EXPECT_DOUBLE_EQ(command.number("wrong_n", 9), 9);
  EXPECT_TRUE(command.boolean("b", false));
  EXPECT_FALSE(command.boolean("wrong_b", false));
}

// One misfit element rejects the whole value; no partial list comes back. Empty lists are valid,
// outer or inner, and stay distinct from nullopt.
TEST(Command, NumberListsMustBeArraysOfArraysOfNumbers) {
  using Lists = std::vector<std::vector<double>>;
  EXPECT_EQ(Command(object(R"({"v":[[70,160,320,0.5],[],[1]]})")).numberLists("v"),
            (Lists{{70, 160, 320, 0.5}, {}, {1}}));
  EXPECT_EQ(Command(object(R"({"v":[]})")).numberLists("v"), Lists{});
  for (const char* misfit : {R"({"v":[[1,"2"]]})", R"({"v":[[1],2]})", R"({"v":[1,2]})",
                             R"({"v":{"a":[1]}})", R"({"v":[[1,null]]})"}) {
    EXPECT_EQ(Command(object(misfit)).numberLists("v"), std::nullopt) << misfit;
  }
}

// The limit is applied to the full value before narrowing: 300 becomes 255 for uint8_t, where a
// plain cast would give 44, and -5 becomes 0. A fraction is not rounded but refused.
TEST(Command, ClampedIntegersLimitToTheUnsignedRange) {
  const Json value = object(R"({"lo":-5,"hi":300,"ok":17,"huge":9223372036854775807,"frac":1.5})");
  const Command command(value);
  EXPECT_EQ(command.clampedInteger<uint8_t>("lo"), 0);
  EXPECT_EQ(command.clampedInteger<uint8_t>("hi"), 255);
  EXPECT_EQ(command.clampedInteger<uint8_t>("ok"), 17);
  EXPECT_EQ(command.clampedInteger<uint16_t>("huge"), 65535);
  EXPECT_EQ(command.clampedInteger<uint32_t>("huge"), 4294967295u);
  EXPECT_EQ(command.clampedInteger<uint16_t>("frac"), std::nullopt);
  EXPECT_EQ(command.clampedInteger<uint8_t>("missing", 1), 1);
}

// An id sent as text reads as 0, the same as no id, so a caller cannot tell the two apart.
TEST(Command, IdIsAnIntegerArgumentWithDefaultZero) {
  EXPECT_EQ(Command(object(R"({"id":7})")).id(), 7);
  EXPECT_EQ(Command(object(R"({"id":7.0})")).id(), 7);
  EXPECT_EQ(Command(object(R"({"id":"7"})")).id(), 0);
  EXPECT_EQ(Command(object(R"({})")).id(), 0);
}

}  // namespace
}  // namespace quorvel
