#include "joycon/calibration.h"

#include <algorithm>
#include <cmath>

#include "joycon/protocol.h"

namespace quorvel {
namespace {

using joycon::int16At;
using joycon::kImuCalBlockLength;
using joycon::kStickCalBlockLength;
using joycon::kStickParamsLength;

// A motion block (layout per the public SPI flash notes): four int16 LE triples (x, y, z) at
// these byte offsets. The user block holds the same layout; only its origins are used.
constexpr std::size_t kAccOriginAt = 0;
constexpr std::size_t kAccSensAt = 6;  // the accelerometer's reading at kAccRangeG
constexpr std::size_t kGyroOriginAt = 12;
constexpr std::size_t kGyroSensAt = 18;            // the gyroscope's reading at kGyroRangeDps
constexpr std::size_t kUserImuOriginsLength = 18;  // bytes
constexpr uint8_t kErased = 0xFF;                  // what unwritten flash reads as
constexpr std::size_t kStickParamsDeadzoneGroup = 3;  // byte offset of the dead zone's group
// A stick whose centre or reach lies outside these (raw 12-bit stick units) was never
// calibrated sensibly.
constexpr double kMinCenter = 1001;
constexpr double kMaxCenter = 3099;
constexpr double kMinReach = 301;
// Sensitivity must stand this far above the origin (raw counts) for a motion block to be
// believed.
constexpr double kMinSensitivitySpan = 4000;
// Scaled units from the public IMU notes: 4 g over the accelerometer span, 936 deg/s over the
// gyroscope span.
constexpr double kAccRangeG = 4;       // g
constexpr double kGyroRangeDps = 936;  // degrees per second

bool erased(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kErased; });
}

// Six 12-bit values, two per three bytes, low bits first (fewer bytes give the first ones).
std::array<double, 6> unpack12(std::span<const uint8_t> b) {
  std::array<double, 6> u{};
  for (std::size_t pair = 0; pair < 3 && pair * 3 + 3 <= b.size(); ++pair) {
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

// Where each field sits among a stick block's six 12-bit values. The left stick's block starts
// with the reach above the centre, the right stick's with the centre itself.
struct StickLayout {
  std::size_t xMaxAbove, yMaxAbove, xCenter, yCenter, xMinBelow, yMinBelow;
};
constexpr StickLayout kLeftStickLayout{
    .xMaxAbove = 0, .yMaxAbove = 1, .xCenter = 2, .yCenter = 3, .xMinBelow = 4, .yMinBelow = 5};
constexpr StickLayout kRightStickLayout{
    .xMaxAbove = 4, .yMaxAbove = 5, .xCenter = 0, .yCenter = 1, .xMinBelow = 2, .yMinBelow = 3};

std::optional<StickCal> decodeStick(std::span<const uint8_t> block, const StickLayout& at) {
  if (block.size() < kStickCalBlockLength || erased(block)) return std::nullopt;
  const auto u = unpack12(block);
  return plausible(StickCal{.xCenter = u[at.xCenter],
                            .yCenter = u[at.yCenter],
                            .xMinBelow = u[at.xMinBelow],
                            .xMaxAbove = u[at.xMaxAbove],
                            .yMinBelow = u[at.yMinBelow],
                            .yMaxAbove = u[at.yMaxAbove]});
}

ImuCal::Axes axesAt(std::span<const uint8_t> b, std::size_t offset) {
  return {int16At(b, offset), int16At(b, offset + 2), int16At(b, offset + 4)};
}

}  // namespace

std::optional<StickCal> StickCal::decodeLeft(std::span<const uint8_t> block) {
  return decodeStick(block, kLeftStickLayout);
}

std::optional<StickCal> StickCal::decodeRight(std::span<const uint8_t> block) {
  return decodeStick(block, kRightStickLayout);
}

std::optional<StickParams> StickParams::decode(std::span<const uint8_t> block) {
  if (block.size() < kStickParamsLength || erased(block.first(kStickParamsLength))) {
    return std::nullopt;
  }
  // The second three-byte group holds the dead zone, then the range ratio.
  const double deadzone = unpack12(block.subspan(kStickParamsDeadzoneGroup))[0];
  if (deadzone <= 0) return std::nullopt;
  return StickParams{.deadzone = deadzone};
}

double StickCal::deadzoneOf(const std::optional<StickParams>& params) const {
  if (!params) return kDefaultDeadzone;
  const double meanReach = (xMinBelow + xMaxAbove + yMinBelow + yMaxAbove) / 4;
  const double share = params->deadzone / meanReach;
  return share > 0 && share < kMaxDeadzone ? share : kDefaultDeadzone;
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
  ImuCal cal{.accOrigin = axesAt(block, kAccOriginAt),
             .accSens = axesAt(block, kAccSensAt),
             .gyroOrigin = axesAt(block, kGyroOriginAt),
             .gyroSens = axesAt(block, kGyroSensAt)};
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
  accOrigin = axesAt(block, kAccOriginAt);
  gyroOrigin = axesAt(block, kGyroOriginAt);
}

double ImuCal::accScale(int axis) const { return kAccRangeG / (accSens[axis] - accOrigin[axis]); }

double ImuCal::gyroScale(int axis) const {
  return kGyroRangeDps / (gyroSens[axis] - gyroOrigin[axis]);
}

}  // namespace quorvel
