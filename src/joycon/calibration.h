#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace quorvel {

// A stick's factory parameters (its 18-byte block at 0x6086 or 0x6098, twelve 12-bit values
// packed as in the calibration blocks). Only the third value is used: the radial dead zone, in
// raw 12-bit stick units.
struct StickParams {
  double deadzone = 0;  // raw stick units
  // Nothing when the block is short, erased or gives no dead zone.
  static std::optional<StickParams> decode(std::span<const uint8_t> block);
  bool operator==(const StickParams&) const = default;
};

// One analog stick's calibration in raw 12-bit stick units: its centre and how far a full
// deflection reaches on each side of it.
struct StickCal {
  double xCenter = 2048;
  double yCenter = 2048;
  double xMinBelow = 1400;
  double xMaxAbove = 1400;
  double yMinBelow = 1400;
  double yMaxAbove = 1400;

  static constexpr double kDefaultDeadzone = 0.14;  // of a full deflection

  // The 9-byte flash block of each stick; nothing when it is short, erased or implausible.
  static std::optional<StickCal> decodeLeft(std::span<const uint8_t> block);
  static std::optional<StickCal> decodeRight(std::span<const uint8_t> block);

  // Raw position to (-1..1, -1..1) with a circular dead zone cut out radially.
  std::pair<double, double> normalize(int x, int y, double deadzone = kDefaultDeadzone) const;
  // The stick's own dead zone as a share of its mean reach; the default without parameters or
  // when the share is not within (0, kMaxDeadzone).
  double deadzoneOf(const std::optional<StickParams>& params) const;
  // A dead zone of half the reach or more is no stick's own (it would leave a d-pad).
  static constexpr double kMaxDeadzone = 0.5;

  bool operator==(const StickCal&) const = default;
};

// Motion sensor calibration per controller axis (0, 1, 2), in raw counts; the defaults are
// the nominal sensitivities of the public IMU notes.
struct ImuCal {
  using Axes = std::array<double, 3>;
  Axes accOrigin{0, 0, 0};
  Axes accSens{16384, 16384, 16384};
  Axes gyroOrigin{0, 0, 0};
  Axes gyroSens{13371, 13371, 13371};

  // The 24-byte factory block; nothing when it is short, erased or implausible.
  static std::optional<ImuCal> decode(std::span<const uint8_t> block);
  // Overlays the origins of the user block (its marker already stripped); sensitivities stay.
  void applyUser(std::span<const uint8_t> block);
  // Every axis has its sensitivity more than a minimum span above its origin; anything less
  // would scale motion to infinity (or turn it round).
  bool plausible() const;

  // Raw accelerometer count to standard gravity on one axis (0..2).
  double accScale(int axis) const;
  // Raw gyroscope count (bias removed) to degrees per second on one axis (0..2).
  double gyroScale(int axis) const;

  bool operator==(const ImuCal&) const = default;
};

}  // namespace quorvel
