#pragma once

#include <cmath>

namespace quorvel::joycon {

// Values in events are rounded to a fixed number of decimals, halves away from zero, and
// never written as -0.
inline double roundedTo(double value, double scale) {
  return std::round(value * scale) / scale + 0.0;
}
inline constexpr double kStickDecimals = 1000;
inline constexpr double kGyroDecimals = 10000;

}  // namespace quorvel::joycon
