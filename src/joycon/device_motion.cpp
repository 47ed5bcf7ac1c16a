// Motion: three samples per full report. Sensor vectors come in the controller's own axes and
// are turned into a standard frame in which all controller kinds agree (toStd). Acceleration is
// in g, rotation in degrees per second (after the learned raw bias is removed).
#include <algorithm>
#include <cmath>

#include "channel/gyro_line.h"
#include "joycon/device_events.h"
#include "joycon/joycon_device.h"

namespace quorvel {

using namespace joycon;

namespace {

constexpr double kGravityFilter = 0.04;  // fraction of the gap closed per sample
constexpr double kMinGravity = 0.3;      // g; shorter: no direction to turn about
constexpr double kPointerGain = 0.005;   // pointer units per degree per second, per sample
// About the square root of 2 (a ratio): a rotation more than 45 degrees off the gravity
// direction counts as if it were 45 degrees off, so tilting the wrist does not swing the
// pointer sideways.
constexpr double kYawLimit = 1.41;
constexpr double kMotionFilter = 0.25;       // fraction of the gap closed per report
constexpr double kStillRotation = 1.5;       // degrees per second: smoothed rotation below this
constexpr double kStillAccDeviation = 0.06;  // g: ... and acceleration this close to 1 g is still
constexpr double kWakeRotation = 5;          // degrees per second: a rest ends only beyond this
constexpr double kWakeAccDeviation = 0.15;   // g: ... or beyond this
constexpr double kBiasAfterSeconds = 2;      // stillness before gyroscope readings are trusted
constexpr int64_t kBiasBatch = 200;          // samples per bias update
constexpr double kBiasBlend = 0.5;           // weight of the old bias in an update
constexpr double kRestAfterSeconds = 3;

using Vec3 = JoyConDevice::Vec3;

double length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

// Standard axis 0 is the one pitch turns about; 1 and 2 span the plane yaw is measured in. Each
// kind of controller has its own sensor axes (its traits' axis map).
Vec3 JoyConDevice::toStd(const Vec3& v) const { return traits_.motionAxes.toStandard(v); }

void JoyConDevice::processMotion(std::span<const uint8_t> report) {
  Vec3 rotationSum{0, 0, 0}, accelerationSum{0, 0, 0}, rawRotationSum{0, 0, 0};
  double yaw = 0, pitch = 0;
  int used = 0;

  for (std::size_t s = 0; s < kMotionSamples; ++s) {
    const std::size_t at = kMotionSampleOffset + s * kMotionSampleLength;
    // Accelerometer x, y, z, then gyroscope x, y, z, int16 LE in the controller's axes.
    const Vec3 rawAcc{int16At(report, at), int16At(report, at + 2), int16At(report, at + 4)};
    const Vec3 rawGyro{int16At(report, at + 6), int16At(report, at + 8), int16At(report, at + 10)};
    if (rawAcc[0] == 0 && rawAcc[1] == 0 && rawAcc[2] == 0) continue;  // sensor not running
    ++used;

    Vec3 a, g;
    for (int i = 0; i < 3; ++i) {
      a[i] = rawAcc[i] * cal_.imu.accScale(i);
      g[i] = (rawGyro[i] - motion_.gyroBias[i]) * cal_.imu.gyroScale(i);
    }
    const Vec3 A = toStd(a);
    const Vec3 G = toStd(g);
    for (int i = 0; i < 3; ++i) {
      rotationSum[i] += G[i];
      accelerationSum[i] += A[i];
      rawRotationSum[i] += rawGyro[i];
    }

    if (!motion_.grav) motion_.grav = A;
    Vec3& grav = *motion_.grav;
    for (int i = 0; i < 3; ++i) grav[i] += kGravityFilter * (A[i] - grav[i]);

    const double gravLength = length(grav);
    if (gravLength > kMinGravity) {
      // Turning about gravity moves the pointer sideways: p is the rotation's part along the
      // gravity direction (axes 1 and 2 only), m its size capped by kYawLimit.
      const double p = (grav[1] * G[1] + grav[2] * G[2]) / gravLength;
      const double m = std::min(std::hypot(G[1], G[2]), kYawLimit * std::abs(p));
      yaw += p >= 0 ? -m * kPointerGain : m * kPointerGain;
      pitch += G[0] * kPointerGain;
    }
  }

  const double now = loop_.now();
  if (used == 0) {
    if (elapsedBeyond(now - motion_.imuRetryAt, kImuRetrySeconds)) {
      motion_.imuRetryAt = now;
      const uint8_t enable[] = {kEnable};
      output_.queueSubcommand(Subcommand::enableImu, enable);
    }
    return;
  }
  motion_.imuRetryAt = now;

  motion_.rotation += kMotionFilter * (length(rotationSum) / used - motion_.rotation);
  const double accDeviation = std::abs(length(accelerationSum) / used - 1);
  if (motion_.rotation < kStillRotation && accDeviation < kStillAccDeviation) {
    if (!motion_.stillSince) motion_.stillSince = now;
    const double stillFor = now - *motion_.stillSince;
    if (elapsedAtLeast(stillFor, kBiasAfterSeconds)) {
      for (int i = 0; i < 3; ++i) motion_.biasSum[i] += rawRotationSum[i];
      motion_.biasN += used;
      if (motion_.biasN >= kBiasBatch) {
        for (int i = 0; i < 3; ++i) {
          motion_.gyroBias[i] = kBiasBlend * motion_.gyroBias[i] +
                                (1 - kBiasBlend) * (motion_.biasSum[i] / motion_.biasN);
        }
        motion_.biasSum = {0, 0, 0};
        motion_.biasN = 0;
        motion_.biasLearned = true;
      }
    }
    if (elapsedAtLeast(stillFor, kRestAfterSeconds)) setResting(true);
  } else {
    motion_.stillSince.reset();
    motion_.biasSum = {0, 0, 0};
    motion_.biasN = 0;
    if (motion_.rotation > kWakeRotation || accDeviation > kWakeAccDeviation) setResting(false);
  }

  if (now < streamUntil_) {
    gyroLine_.clear();
    appendGyroLine(gyroLine_, rawValue(side()), id_, roundedTo(yaw, kGyroStepsPerUnit),
                   roundedTo(pitch, kGyroStepsPerUnit));
    events_.emitLines(gyroLine_);
  }
}

void JoyConDevice::setResting(bool resting) {
  if (resting == resting_) return;
  resting_ = resting;
  log_.info(resting ? "resting (still for 3 s)" : "no longer resting");
  Json event = eventOf("joy_motion");
  event["resting"] = resting;
  events_.emit(event);
}

void JoyConDevice::stream(double seconds) {
  QUORVEL_ON_LOOP(loop_);
  streamUntil_ = seconds > 0 ? loop_.now() + seconds : 0;
}

}  // namespace quorvel
