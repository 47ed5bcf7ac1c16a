#include "joycon/calibration.h"

#include <algorithm>
#include <cmath>

#include "joycon/protocol.h"

namespace quorvel {
namespace {

using joycon::int16At;
using joycon::kImuCalBlockLength;
using joycon::kStickCalBlockLength;

constexpr std::size_t kUserImuOriginsLength = 18;
constexpr uint8_t kErased = 0xFF;
// A stick whose centre or reach lies outside these was never calibrated sensibly.
constexpr double kMinCenter = 1001;
constexpr double kMaxCenter = 3099;
constexpr double kMinReach = 301;
// Sensitivity must stand this far above the origin for a motion block to be believed.
constexpr double kMinSensitivitySpan = 4000;
// Scaled units: 4 g over the accelerometer span, 936 deg/s over the gyroscope span.
constexpr double kAccRangeG = 4;
constexpr double kGyroRangeDps = 936;

bool erased(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kErased; });
}

// Six 12-bit values, two per three bytes, low bits first.
std::array<double, 6> unpack12(std::span<const uint8_t> b) {
  std::array<double, 6> u{};
  for (std::size_t pair = 0; pair < 3; ++pair) {
    const std::size_t o = pair * 3;
    u[pair * 2] = b[o] + 256 * (b[o + 1] & 0x0F);
    u[pair * 2 + 1] = (b[o + 1] >> 4) + 16 * b[o + 2];
  }
  return u;
}

std::optional<StickCal> plausible(const StickCal& cal) {
  const auto centreOk = [](double c) { return c >= kMinCenter && c <= kMaxCenter; };
  if (!centreOk(cal.xCenter) || !centreOk(cal.yCenter)) return std::nullopt;
  for (double reach : {cal.xMinBelow, cal.xMaxAbove, cal.yMinBelow, cal.yMaxAbove}) {
    if (reach < kMinReach) return std::nullopt;
  }
  return cal;
}

std::optional<std::array<double, 6>> stickValues(std::span<const uint8_t> block) {
  if (block.size() < kStickCalBlockLength || erased(block)) return std::nullopt;
  return unpack12(block);
}

ImuCal::Axes axesAt(std::span<const uint8_t> b, std::size_t offset) {
  return {int16At(b, offset), int16At(b, offset + 2), int16At(b, offset + 4)};
}

}  // namespace

std::optional<StickCal> StickCal::decodeLeft(std::span<const uint8_t> block) {
  const auto u = stickValues(block);
  if (!u) return std::nullopt;
  return plausible(StickCal{.xCenter = (*u)[2],
                            .yCenter = (*u)[3],
                            .xMinBelow = (*u)[4],
                            .xMaxAbove = (*u)[0],
                            .yMinBelow = (*u)[5],
                            .yMaxAbove = (*u)[1]});
}

std::optional<StickCal> StickCal::decodeRight(std::span<const uint8_t> block) {
  const auto u = stickValues(block);
  if (!u) return std::nullopt;
  return plausible(StickCal{.xCenter = (*u)[0],
                            .yCenter = (*u)[1],
                            .xMinBelow = (*u)[2],
                            .xMaxAbove = (*u)[4],
                            .yMinBelow = (*u)[3],
                            .yMaxAbove = (*u)[5]});
}

std::pair<double, double> StickCal::normalize(int x, int y, double deadzone) const {
  const double dx = x - xCenter;
  const double dy = y - yCenter;
  const double nx = std::clamp(dx / (dx < 0 ? xMinBelow : xMaxAbove), -1.0, 1.0);
  const double ny = std::clamp(dy / (dy < 0 ? yMinBelow : yMaxAbove), -1.0, 1.0);
  const double r = std::sqrt(nx * nx + ny * ny);
  if (r < deadzone) return {0, 0};
  const double scale = std::min((r - deadzone) / (1 - deadzone), 1.0) / r;
  return {nx * scale, ny * scale};
}

std::optional<ImuCal> ImuCal::decode(std::span<const uint8_t> block) {
  if (block.size() < kImuCalBlockLength || erased(block)) return std::nullopt;
  ImuCal cal{.accOrigin = axesAt(block, 0),
             .accSens = axesAt(block, 6),
             .gyroOrigin = axesAt(block, 12),
             .gyroSens = axesAt(block, 18)};
  if (!cal.plausible()) return std::nullopt;
  return cal;
}

bool ImuCal::plausible() const {
  for (std::size_t i = 0; i < 3; ++i) {
    if (gyroSens[i] - gyroOrigin[i] <= kMinSensitivitySpan) return false;
    if (accSens[i] - accOrigin[i] <= kMinSensitivitySpan) return false;
  }
  return true;
}

void ImuCal::applyUser(std::span<const uint8_t> block) {
  if (block.size() < kUserImuOriginsLength) return;
  accOrigin = axesAt(block, 0);
  gyroOrigin = axesAt(block, 12);
}

double ImuCal::accScale(int axis) const { return kAccRangeG / (accSens[axis] - accOrigin[axis]); }

double ImuCal::gyroScale(int axis) const {
  return kGyroRangeDps / (gyroSens[axis] - gyroOrigin[axis]);
}

}  // namespace quorvel
