// Motion: three samples per full report. Sensor vectors come in the controller's own axes and
// are turned into a standard frame in which all controller kinds agree (toStd). Acceleration is
// in g, rotation in degrees per second (after the learned raw bias is removed).
#include "channel/diagnostics.h"
#include "joycon/controller_events.h"
#include "joycon/device_events.h"
#include "joycon/gyro_line.h"
#include "joycon/joycon_device.h"

namespace quorvel {

using namespace joycon;

namespace {

// Accelerometer x, y, z, then gyroscope x, y, z, int16 LE in the controller's axes.
RawMotionSample rawSampleAt(std::span<const uint8_t> report, std::size_t index) {
  const std::size_t at = kMotionSampleOffset + index * kMotionSampleLength;
  return {.acceleration = {int16At(report, at), int16At(report, at + 2), int16At(report, at + 4)},
          .gyro = {int16At(report, at + 6), int16At(report, at + 8), int16At(report, at + 10)}};
}

// An accelerometer reading all zero: the sensor is not running.
bool sensorRunning(const RawMotionSample& raw) {
  return raw.acceleration != Vec3{0, 0, 0};
}

}  // namespace

// Standard axis 0 is the one pitch turns about; 1 and 2 span the plane yaw is measured in. Each
// kind of controller has its own sensor axes (its traits' axis map).
Vec3 JoyConDevice::toStd(const Vec3& v) const { return traits_.motionAxes.toStandard(v); }

MotionSample JoyConDevice::calibrated(const RawMotionSample& raw) const {
  const Vec3& bias = motion_.filter.gyroBias();
  Vec3 acceleration, rotation;
  for (std::size_t i = 0; i < acceleration.size(); ++i) {
    acceleration[i] = raw.acceleration[i] * cal_.imu.accScale(static_cast<int>(i));
    rotation[i] = (raw.gyro[i] - bias[i]) * cal_.imu.gyroScale(static_cast<int>(i));
  }
  return {.acceleration = toStd(acceleration), .rotation = toStd(rotation), .rawGyro = raw.gyro};
}

void JoyConDevice::processMotion(std::span<const uint8_t> report) {
  ReportMotion motion;
  for (std::size_t index = 0; index < kMotionSamples; ++index) {
    const auto raw = rawSampleAt(report, index);
    if (!sensorRunning(raw)) continue;
    const auto sample = calibrated(raw);
    motion.add(sample, motion_.filter.follow(sample));
  }
  const double now = loop_.now();
  if (motion.samples == 0) {
    askForMotionWhenSilent(now);
    return;
  }
  motion_.imuRetryAt = now;
  switch (motion_.filter.settle(now, motion)) {
    case RestSignal::rest:
      setResting(true);
      break;
    case RestSignal::wake:
      setResting(false);
      break;
    case RestSignal::none:
      break;
  }
  if (now < streamUntil_) emitGyro(motion.pointer);
}

void JoyConDevice::askForMotionWhenSilent(double now) {
  if (!elapsedBeyond(now - motion_.imuRetryAt, kImuRetrySeconds)) return;
  motion_.imuRetryAt = now;
  const uint8_t enable[] = {kEnable};
  output_.queueSubcommand(Subcommand::enableImu, enable);
}

void JoyConDevice::emitGyro(const PointerMove& pointer) {
  gyroLine_.clear();
  appendGyroLine(gyroLine_, rawValue(side()), id_, roundedTo(pointer.yaw, kGyroStepsPerUnit),
                 roundedTo(pointer.pitch, kGyroStepsPerUnit));
  events_.emitLines(gyroLine_);
}

void JoyConDevice::setResting(bool resting) {
  if (resting == resting_) return;
  resting_ = resting;
  log_.info(resting ? "resting (still for 3 s)" : "no longer resting");
  events_.emit(joyMotionEvent(rawValue(side()), id_, resting));
}

void JoyConDevice::stream(double seconds) {
  QUORVEL_ON_LOOP(loop_);
  streamUntil_ = seconds > 0 ? loop_.now() + seconds : 0;
}

}  // namespace quorvel
