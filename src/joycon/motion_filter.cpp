#include "joycon/motion_filter.h"

#include <algorithm>
#include <cmath>

#include "joycon/protocol.h"

namespace quorvel::joycon {
namespace {

constexpr double kGravityFilter = 0.04;  // fraction of the gap closed per sample
constexpr double kMinGravity = 0.3;      // g; shorter: no direction to turn about
constexpr double kPointerGain = 0.005;   // pointer units per degree per second, per sample
// About the square root of 2 (a ratio): a rotation more than 45 degrees off the gravity
// direction counts as if it were 45 degrees off, so tilting the wrist does not swing the
// pointer sideways.
constexpr double kYawLimit = 1.41;
constexpr double kRotationFilter = 0.25;     // fraction of the gap closed per report
constexpr double kStillRotation = 1.5;       // degrees per second: smoothed rotation below this
constexpr double kStillAccDeviation = 0.06;  // g: ... and acceleration this close to 1 g is still
constexpr double kWakeRotation = 5;          // degrees per second: a rest ends only beyond this
constexpr double kWakeAccDeviation = 0.15;   // g: ... or beyond this
constexpr double kBiasAfterSeconds = 2;      // stillness before gyroscope readings are trusted
constexpr int64_t kBiasBatch = 200;          // samples per bias update
constexpr double kBiasBlend = 0.5;           // weight of the old bias in an update
constexpr double kRestAfterSeconds = 3;

double length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void addTo(Vec3& sum, const Vec3& v) {
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += v[i];
}

}  // namespace

void ReportMotion::add(const MotionSample& sample, PointerMove move) {
  addTo(rotationSum, sample.rotation);
  addTo(accelerationSum, sample.acceleration);
  addTo(rawGyroSum, sample.rawGyro);
  ++samples;
  pointer.yaw += move.yaw;
  pointer.pitch += move.pitch;
}

PointerMove MotionFilter::follow(const MotionSample& sample) {
  const Vec3& acceleration = sample.acceleration;
  if (!gravity_) gravity_ = acceleration;
  Vec3& gravity = *gravity_;
  for (std::size_t i = 0; i < gravity.size(); ++i)
    gravity[i] += kGravityFilter * (acceleration[i] - gravity[i]);

  const double gravityLength = length(gravity);
  if (gravityLength <= kMinGravity) return {};
  // Turning about gravity moves the pointer sideways: the rotation's part along the gravity
  // direction (axes 1 and 2 only) gives the direction, its size capped by kYawLimit the amount.
  const Vec3& rotation = sample.rotation;
  const double alongGravity = (gravity[1] * rotation[1] + gravity[2] * rotation[2]) / gravityLength;
  const double sideways =
      std::min(std::hypot(rotation[1], rotation[2]), kYawLimit * std::abs(alongGravity));
  return {.yaw = alongGravity >= 0 ? -sideways * kPointerGain : sideways * kPointerGain,
          .pitch = rotation[0] * kPointerGain};
}

RestSignal MotionFilter::settle(double now, const ReportMotion& report) {
  const auto samples = static_cast<double>(report.samples);
  smoothedRotation_ += kRotationFilter * (length(report.rotationSum) / samples - smoothedRotation_);
  const double offOneG = std::abs(length(report.accelerationSum) / samples - 1);
  const bool still = smoothedRotation_ < kStillRotation && offOneG < kStillAccDeviation;
  if (!still) {
    interrupt();
    forgetBiasSums();
    const bool moved = smoothedRotation_ > kWakeRotation || offOneG > kWakeAccDeviation;
    return moved ? RestSignal::wake : RestSignal::none;
  }
  if (!stillSince_) stillSince_ = now;
  const double stillFor = now - *stillSince_;
  if (elapsedAtLeast(stillFor, kBiasAfterSeconds)) learnBias(report);
  return elapsedAtLeast(stillFor, kRestAfterSeconds) ? RestSignal::rest : RestSignal::none;
}

void MotionFilter::interrupt() { stillSince_.reset(); }

void MotionFilter::seedBias(const Vec3& origin) {
  if (!biasLearned_) gyroBias_ = origin;
}

void MotionFilter::learnBias(const ReportMotion& report) {
  addTo(stillGyroSum_, report.rawGyroSum);
  stillSamples_ += report.samples;
  if (stillSamples_ < kBiasBatch) return;
  for (std::size_t i = 0; i < gyroBias_.size(); ++i) {
    const double batchMean = stillGyroSum_[i] / static_cast<double>(stillSamples_);
    gyroBias_[i] = kBiasBlend * gyroBias_[i] + (1 - kBiasBlend) * batchMean;
  }
  forgetBiasSums();
  biasLearned_ = true;
}

void MotionFilter::forgetBiasSums() {
  stillGyroSum_ = {0, 0, 0};
  stillSamples_ = 0;
}

}  // namespace quorvel::joycon
