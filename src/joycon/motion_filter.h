#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace quorvel::joycon {

using Vec3 = std::array<double, 3>;

// One motion sample as the report holds it, in the controller's own axes and raw counts.
struct RawMotionSample {
  Vec3 acceleration;
  Vec3 gyro;
};

// One motion sample in the standard frame (device_motion.cpp turns the controller's axes into
// it): standard axis 0 is the one pitch turns about; 1 and 2 span the plane yaw is measured in.
struct MotionSample {
  Vec3 acceleration;     // g
  Vec3 rotation;         // degrees per second, the learned bias removed
  Vec3 rawGyro;          // the gyroscope's raw counts in the controller's axes, for the bias
};

// How far one report moves the pointer, in pointer units.
struct PointerMove {
  double yaw = 0;
  double pitch = 0;
};

// The samples of one report, summed.
struct ReportMotion {
  Vec3 rotationSum{0, 0, 0};
  Vec3 accelerationSum{0, 0, 0};
  Vec3 rawGyroSum{0, 0, 0};
  int64_t samples = 0;
  PointerMove pointer;

  void add(const MotionSample& sample, PointerMove move);
};

// What a report says about rest: the controller has lain still long enough, has clearly
// moved, or neither.
enum class RestSignal { none, rest, wake };

// What the motion samples have taught so far: the gravity direction, the smoothed rotation
// rate, how long the controller has lain still, and the gyroscope's bias learned meanwhile.
class MotionFilter {
 public:
  // Follows gravity by one sample; the pointer's move for it.
  PointerMove follow(const MotionSample& sample);
  // After a report's samples (at least one), at `now` (monotonic seconds).
  RestSignal settle(double now, const ReportMotion& report);
  // A button or stick changed: stillness starts afresh (the bias sums so far are kept).
  void interrupt();
  // A calibration's gyroscope origin stands for the bias until one is learned.
  void seedBias(const Vec3& origin);

  const Vec3& gyroBias() const { return gyroBias_; }
  bool biasLearned() const { return biasLearned_; }

 private:
  void learnBias(const ReportMotion& report);
  void forgetBiasSums();

  std::optional<Vec3> gravity_;   // smoothed, in g
  double smoothedRotation_ = 0;   // degrees per second
  std::optional<double> stillSince_;
  Vec3 gyroBias_{0, 0, 0};        // raw gyroscope counts per axis
  bool biasLearned_ = false;
  Vec3 stillGyroSum_{0, 0, 0};    // raw gyroscope sums collected while still
  int64_t stillSamples_ = 0;
};

}  // namespace quorvel::joycon
