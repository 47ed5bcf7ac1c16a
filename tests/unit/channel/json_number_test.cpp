#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "channel/event_line.h"

namespace quorvel {
namespace {

std::string numberText(double value) {
  std::string text;
  appendJsonNumber(text, value);
  return text;
}

// The text of a number is the general writer's: where the fraction and the exponent begin, and
// a whole value with ".0", so that the parent reads a number with a fraction, never an integer.
TEST(JsonNumber, IsWrittenAsTheGeneralWriterWritesIt) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.0123, "0.0123"},
      {-0.0001, "-0.0001"},  // the last plain fraction
      {0.00001, "1e-05"},    // then an exponent
      {0.000123, "0.000123"},
      {1.25e-5, "1.25e-05"},
      {123.4567, "123.4567"},
      {12.05, "12.05"},
      {99999999.9999, "99999999.9999"},
      {1e8, "100000000.0"},
      {0.00015, "0.00015"},
      {1e14, "100000000000000.0"},  // the last plain whole number
      {1e15, "1e+15"},
      {1.5e16, "1.5e+16"},
      {123456789012345.6, "123456789012345.6"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(numberText(value), text) << value;
    EXPECT_EQ(numberText(value), Json(value).dump()) << value;
  }
}

// What the pointer sends: four decimals over the whole range a turn can give, and random
// doubles of every size, read back exactly.
TEST(JsonNumber, ReadsBackToTheSameValue) {
  std::mt19937_64 random(27);
  std::uniform_real_distribution<double> turn(-40.0, 40.0);
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    const double rounded = std::round(turn(random) * 10000) / 10000 + 0.0;
    EXPECT_EQ(numberText(rounded), Json(rounded).dump());
    double any;
    const uint64_t pattern = bits(random);
    std::memcpy(&any, &pattern, sizeof any);
    if (!std::isfinite(any)) continue;
    const Json back = Json::parse(numberText(any));
    ASSERT_TRUE(back.is_number_float()) << numberText(any);
    EXPECT_EQ(back.get<double>(), any) << numberText(any);
  }
}

}  // namespace
}  // namespace quorvel
