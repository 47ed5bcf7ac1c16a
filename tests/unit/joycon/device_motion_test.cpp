// Motion: pointer increments, resting, bias learning and the motion re-request.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "device_rig.h"

namespace quorvel::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Vec3 = JoyConDevice::Vec3;
using Counts = std::array<int16_t, 3>;

// A full report whose three samples all read these raw counts; sticks centred.
Bytes motionReport(Counts acc, Counts gyro) {
  Bytes r(49, 0);
  r[0] = 0x30;
  r[2] = 0x80;
  r[7] = 0x08, r[8] = 0x80, r[10] = 0x08, r[11] = 0x80;
  auto put = [&](std::size_t at, int16_t v) {
    r[at] = static_cast<uint8_t>(v & 0xFF);
    r[at + 1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
  };
  for (std::size_t s = 0; s < 3; ++s) {
    for (std::size_t i = 0; i < 3; ++i) {
      put(13 + s * 12 + i * 2, acc[i]);
      put(13 + s * 12 + 6 + i * 2, gyro[i]);
    }
  }
  return r;
}

TEST(MotionTest, StandardAxesPerSide) {
  const Vec3 v{1, 2, 3};
  DeviceRig right(JoySide::right), left(JoySide::left), pro(JoySide::pro);
  EXPECT_EQ(JoyConDeviceProbe::toStd(*right.device, v), (Vec3{2, -3, -1}));
  EXPECT_EQ(JoyConDeviceProbe::toStd(*left.device, v), (Vec3{-2, 3, -1}));
  EXPECT_EQ(JoyConDeviceProbe::toStd(*pro.device, v), (Vec3{-2, 3, -1}));
  // One g on a controller axis with the default scale: where gravity lands per side.
  const ImuCal cal;
  EXPECT_EQ(JoyConDeviceProbe::toStd(*right.device, {4096 * cal.accScale(0), 0, 0}),
            (Vec3{0, 0, -1}));
  EXPECT_EQ(JoyConDeviceProbe::toStd(*left.device, {0, 4096 * cal.accScale(1), 0}),
            (Vec3{-1, 0, 0}));
}

// A right Joy-Con whose gyroscope scale is exactly 0.1 degree per second per count, so
// worked examples come out in round numbers. Gravity in standard axes is (0, 1, 0): the
// controller's z axis reads -1 g.
struct PointerRig : DeviceRig {
  PointerRig() : DeviceRig(JoySide::right) {
    ImuCal cal;
    cal.gyroSens = {9360, 9360, 9360};
    pad.setFactoryImuCal(VirtualJoyCon::imuBlock(cal));
    startAndSettle();
    device->stream(10);
  }
  Json gyroFor(Counts gyro) {
    pad.sendRaw(motionReport({0, 0, -4096}, gyro));
    const auto gyros = events("joy_gyro");
    return gyros.empty() ? Json() : gyros.back();
  }
};

TEST(MotionTest, PointerIncrementsPerReport) {
  struct Case {
    const char* what;
    Counts gyro;  // controller axes; standard G = (y, -z, -x) x 0.1
    double yaw, pitch;
  };
  const std::vector<Case> cases{
      {"about gravity: p = 10, m = 10", {0, 0, -100}, 3 * -0.05, 0},
      {"off-axis part limited to 1.41 p", {-100, 0, -100}, 3 * -0.0705, 0},
      {"turning the other way", {0, 0, 100}, 3 * 0.05, 0},
      {"pitch only from axis 0", {0, 100, 0}, 0, 3 * 0.05},
      {"axis 2 alone is not about gravity", {-100, 0, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    PointerRig rig;
    const Json gyro = rig.gyroFor(c.gyro);
    ASSERT_FALSE(gyro.is_null()) << c.what;
    EXPECT_EQ(gyro["side"], "R");
    EXPECT_NEAR(gyro["yaw"].get<double>(), c.yaw, 1e-12) << c.what;
    EXPECT_NEAR(gyro["pitch"].get<double>(), c.pitch, 1e-12) << c.what;
  }
}

TEST(MotionTest, SamplesWithoutAccelerationAreSkipped) {
  PointerRig rig;
  rig.pad.sendRaw(motionReport({0, 0, 0}, {500, 500, 500}));  // gyro set, accelerometer zero
  rig.pad.sendRaw(motionReport({0, 0, 0}, {0, 0, 0}));
  EXPECT_TRUE(rig.sink.events().empty());
  EXPECT_TRUE(rig.gyroFor({0, 0, -100}).is_object());  // the first usable sample counts
}

TEST(MotionTest, WeakGravityGivesZeroIncrementsButStillStreams) {
  PointerRig rig;
  rig.pad.sendRaw(motionReport({0, 0, -1000}, {0, 0, -100}));  // 0.24 g
  const auto gyros = rig.events("joy_gyro");
  ASSERT_EQ(gyros.size(), 1u);
  EXPECT_EQ(gyros[0]["yaw"], 0.0);
  EXPECT_EQ(gyros[0]["pitch"], 0.0);
}

// A left Joy-Con lying still on a table, streaming from the start.
struct RestRig : DeviceRig {
  RestRig() : DeviceRig(JoySide::left) {
    startAndSettle();
    pad.setPose(MotionPose::lyingFlat());
    pad.startStreaming();
  }
  std::vector<bool> restingEvents() const {
    std::vector<bool> out;
    for (const auto& e : events("joy_motion")) out.push_back(e["resting"].get<bool>());
    return out;
  }
};

TEST(MotionTest, RestAfterThreeStillSeconds) {
  RestRig rig;
  rig.loop.advance(2.9);
  EXPECT_TRUE(rig.restingEvents().empty());
  rig.loop.advance(0.2);
  EXPECT_EQ(rig.restingEvents(), std::vector<bool>{true});
  EXPECT_TRUE(rig.device->resting());
  rig.loop.advance(10);
  EXPECT_EQ(rig.restingEvents(), std::vector<bool>{true});
  EXPECT_EQ(rig.events("joy_motion")[0],
            (Json{{"t", "joy_motion"}, {"side", "L"}, {"id", "pad-1"}, {"resting", true}}));
}

TEST(MotionTest, ModerateDisturbanceKeepsTheRestALiftEndsIt) {
  RestRig rig;
  rig.loop.advance(3.5);
  ASSERT_TRUE(rig.device->resting());

  // Turning slowly about the up axis (3 degrees per second): not still, not a wake-up.
  rig.pad.setPose(MotionPose::rotating({0, 0, 1}, 3));
  rig.loop.advance(1.0);
  EXPECT_TRUE(rig.device->resting());
  rig.pad.setPose(MotionPose::lyingFlat());
  rig.loop.advance(4.0);
  EXPECT_EQ(rig.restingEvents(), std::vector<bool>{true});

  // Picked up: tilting quickly.
  rig.pad.setPose(MotionPose::rotating({1, 0, 0}, 90));
  rig.loop.advance(0.2);
  EXPECT_EQ(rig.restingEvents(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(rig.device->resting());
}

// A left Joy-Con fed raw full reports (nothing streamed by the controller itself) until it has
// lain flat for 200 reports (2.985 s): one more still report makes it rest.
struct RawStillRig : DeviceRig {
  explicit RawStillRig(const std::optional<ImuCal>& cal = std::nullopt) : DeviceRig(JoySide::left) {
    if (cal) pad.setFactoryImuCal(VirtualJoyCon::imuBlock(*cal));
    startAndSettle();
    for (int i = 0; i < 200; ++i) still();
    sink.clear();
  }
  void send(Bytes report) {
    pad.sendRaw(report);
    loop.advance(0.015);
  }
  void still() { send(motionReport({0, 0, 4096}, {0, 0, 0})); }
};

TEST(MotionTest, EventsOfOneReportComeInOrder) {
  RawStillRig rig;
  ASSERT_FALSE(rig.device->resting());
  rig.device->stream(10);
  Bytes report = motionReport({0, 0, 4096}, {0, 0, 0});
  report[3] = 0x01;  // the same report that completes the rest presses a button
  rig.send(report);

  std::vector<std::string> order;
  for (const auto& e : rig.sink.events()) {
    order.push_back(e["t"].get<std::string>() +
                    (e.contains("resting") ? (e["resting"].get<bool>() ? "+" : "-") : ""));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"joy_motion+", "joy_gyro", "joy_motion-", "joy"}));
}

TEST(MotionTest, AccelerationBandsOfTheRest) {
  struct Case {
    double g;  // mean acceleration length of the disturbing report
    bool stillResting;
  };
  for (const auto& c : std::vector<Case>{{1.1, true}, {0.9, true}, {1.2, false}, {0.8, false}}) {
    RawStillRig rig;
    rig.still();
    ASSERT_TRUE(rig.device->resting());
    rig.send(motionReport({0, 0, static_cast<int16_t>(std::lround(4096 * c.g))}, {0, 0, 0}));
    EXPECT_EQ(rig.device->resting(), c.stillResting) << c.g;
  }
}

// A rest ends once the smoothed rotation passes 5 degrees per second: a steady 5.1 takes it
// there within a quarter of a second, a steady 4.9 never, however long it lasts.
TEST(MotionTest, ARestEndsOnlyBeyondFiveDegreesPerSecondOfSmoothedRotation) {
  ImuCal tenthOfADegree;  // per count: 936 degrees per second read as 9360
  tenthOfADegree.gyroSens = {9360, 9360, 9360};
  for (const auto& [counts, wakes] :
       std::vector<std::pair<int16_t, bool>>{{49, false}, {51, true}}) {
    RawStillRig rig(tenthOfADegree);
    rig.still();
    ASSERT_TRUE(rig.device->resting());
    for (int i = 0; i < 100; ++i) rig.send(motionReport({0, 0, 4096}, {0, counts, 0}));
    EXPECT_EQ(rig.device->resting(), !wakes) << counts;
  }
}

// Still also means an acceleration within 0.06 of 1 g: 3.75 s of reports at 1.05 g or 0.95 g
// bring a rest, at 1.07 g or 0.93 g none.
TEST(MotionTest, StillAccelerationIsWithinSixHundredthsOfOneG) {
  for (const auto& [g, rests] : std::vector<std::pair<double, bool>>{
           {1.05, true}, {0.95, true}, {1.07, false}, {0.93, false}}) {
    DeviceRig rig(JoySide::left);
    rig.startAndSettle();
    const Bytes report =
        motionReport({0, 0, static_cast<int16_t>(std::lround(4096 * g))}, {0, 0, 0});
    for (int i = 0; i < 250; ++i) {
      rig.pad.sendRaw(report);
      rig.loop.advance(0.015);
    }
    EXPECT_EQ(rig.device->resting(), rests) << g;
  }
}

TEST(MotionTest, ShakingEndsARest) {
  RestRig rig;
  rig.loop.advance(3.5);
  rig.pad.setPose(MotionPose::shaken(0.8));
  rig.loop.advance(0.5);
  EXPECT_EQ(rig.restingEvents(), (std::vector<bool>{true, false}));
}

TEST(MotionTest, BiasIsLearnedFromStillnessAndDriftVanishes) {
  RestRig rig;
  const Counts offset{12, -8, 5};  // small enough to count as still
  rig.pad.setGyroOffset(offset);
  rig.device->stream(100);
  rig.loop.advance(1.0);
  const auto drifting = rig.events("joy_gyro").back();
  EXPECT_NE(drifting["pitch"], 0.0);
  EXPECT_NE(drifting["yaw"], 0.0);
  EXPECT_FALSE(rig.device->biasLearned());

  rig.loop.advance(1.9);  // 2 s of stillness and 200 samples after that: not yet
  EXPECT_FALSE(rig.device->biasLearned());
  rig.loop.advance(0.3);
  EXPECT_TRUE(rig.device->biasLearned());
  EXPECT_NEAR(rig.device->gyroBias()[0], offset[0] / 2.0, 0.01);  // first batch: half way

  rig.loop.advance(15);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(rig.device->gyroBias()[i], offset[i], 0.05);
  rig.sink.clear();
  rig.loop.advance(1);
  for (const auto& gyro : rig.events("joy_gyro")) {
    EXPECT_EQ(gyro["yaw"], 0.0);
    EXPECT_EQ(gyro["pitch"], 0.0);
  }
}

TEST(MotionTest, LearnedBiasSurvivesALaterCalibrationRead) {
  RestRig rig;
  rig.pad.setGyroOffset({6, 4, -3});
  rig.loop.advance(6);
  ASSERT_TRUE(rig.device->biasLearned());
  const Vec3 learned = rig.device->gyroBias();

  ImuCal other;
  other.gyroOrigin = {100, 100, 100};
  ImuCal user;
  user.gyroOrigin = {-50, 60, -70};
  rig.pad.setFactoryImuCal(VirtualJoyCon::imuBlock(other));
  rig.pad.setUserImuCal(VirtualJoyCon::imuBlock(user));
  rig.pad.stopStreaming();
  rig.loop.advance(6.5);  // silent: the watchdog runs start-up again, which reads both areas
  ImuCal expected = other;
  expected.gyroOrigin = user.gyroOrigin;
  EXPECT_EQ(rig.device->imuCal(), expected);
  EXPECT_EQ(rig.device->gyroBias(), learned);
}

TEST(MotionTest, StreamWindow) {
  RestRig rig;
  rig.device->stream(20);
  rig.loop.advance(1.5);
  EXPECT_EQ(rig.events("joy_gyro").size(), 100u);  // one per full report
  rig.device->stream(0);
  rig.sink.clear();
  rig.loop.advance(0.5);
  EXPECT_TRUE(rig.events("joy_gyro").empty());

  rig.device->stream(-1);
  rig.loop.advance(0.5);
  EXPECT_TRUE(rig.events("joy_gyro").empty());

  rig.device->stream(2);
  rig.loop.advance(3);
  EXPECT_NEAR(static_cast<double>(rig.events("joy_gyro").size()), 2 / 0.015, 1.0);
}

TEST(MotionTest, SilentSensorIsEnabledAgainAtMostEveryTwoSeconds) {
  DeviceRig rig(JoySide::pro);
  rig.pad.setImuWorking(false);
  rig.pad.startStreaming();
  rig.device->start();
  rig.device->stream(10);
  rig.loop.advance(7);
  EXPECT_EQ(rig.pad.subcommands(0x40).size(), 1u + 3u);  // start-up, then near 2, 4 and 6 s
  EXPECT_TRUE(rig.events("joy_gyro").empty());
  EXPECT_TRUE(rig.events("joy_motion").empty());
}

}  // namespace
}  // namespace quorvel::test
