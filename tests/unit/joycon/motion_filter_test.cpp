// The motion filter alone: gravity is followed a little per sample, and the pointer turns about
// the gravity it has so far, not about the newest acceleration.
#include "joycon/motion_filter.h"

#include <gtest/gtest.h>

namespace quorvel::joycon {
namespace {

MotionSample sample(Vec3 acceleration, Vec3 rotation) {
  return {.acceleration = acceleration, .rotation = rotation, .rawGyro = {0, 0, 0}};
}

TEST(MotionFilter, GravityMovesFourHundredthsTowardsEachNewSample) {
  MotionFilter filter;
  filter.follow(sample({0, 1, 0}, {0, 0, 0}));
  // Gravity is now (0, 0.96, 0.04): 10 deg/s about axis 2 is 0.4163 along it, and its size is
  // capped at 1.41 times that, 0.58699; the pointer moves 0.005 units per deg/s.
  const auto move = filter.follow(sample({0, 0, 1}, {0, 0, 10}));
  EXPECT_NEAR(move.yaw, -0.0029349534, 1e-9);
  EXPECT_EQ(move.pitch, 0.0);
}

TEST(MotionFilter, NoGravityYetMeansTheFirstSampleIsTheGravity) {
  MotionFilter filter;
  const auto move = filter.follow(sample({0, 0, 1}, {20, 0, 10}));
  EXPECT_NEAR(move.yaw, -0.05, 1e-12);   // all of the 10 deg/s lies along gravity
  EXPECT_NEAR(move.pitch, 0.1, 1e-12);   // 20 deg/s about axis 0
}

TEST(MotionFilter, ACalibrationOriginStandsOnlyUntilABiasIsLearned) {
  MotionFilter filter;
  filter.seedBias({1, 2, 3});
  EXPECT_EQ(filter.gyroBias(), (Vec3{1, 2, 3}));
  // Still from t = 0, a report every 15 ms; from 2 s on (report 134) every report's raw counts
  // go to the bias, and the 67th such report completes a batch of 200 samples, which moves the
  // bias half way to their mean.
  int report = 0;
  for (; !filter.biasLearned() && report < 1000; ++report) {
    ReportMotion motion;
    for (int s = 0; s < 3; ++s) {
      motion.add({.acceleration = {0, 1, 0}, .rotation = {0, 0, 0}, .rawGyro = {11, 12, 13}}, {});
    }
    filter.settle(report * 0.015, motion);
  }
  EXPECT_EQ(report - 1, 200);
  EXPECT_EQ(filter.gyroBias(), (Vec3{6, 7, 8}));
  filter.seedBias({0, 0, 0});
  EXPECT_EQ(filter.gyroBias(), (Vec3{6, 7, 8}));
}

}  // namespace
}  // namespace quorvel::joycon
