#pragma once

#include <cmath>

namespace quorvel::joycon {

// Values in events are rounded to a fixed step (1 / steps per unit), halves away from zero,
// and never written as -0.
inline double roundedTo(double value, double stepsPerUnit) {
  return std::round(value * stepsPerUnit) / stepsPerUnit + 0.0;
}
inline constexpr double kStickStepsPerUnit = 1000;  // three decimals of a normalised stick
inline constexpr double kGyroStepsPerUnit = 10000;  // four decimals of a pointer increment

}  // namespace quorvel::joycon
