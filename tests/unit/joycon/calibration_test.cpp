/*
 * Checks how a controller's stored calibration bytes become usable numbers: packed 12-bit values
 * for the sticks, signed 16-bit ones for the motion sensors. Blocks are either written out by hand
 * or encoded by VirtualJoyCon from known values, then decoded and compared. Erased, short or
 * implausible blocks must give no calibration. The rest covers what is computed from a
 * calibration: normalized stick positions, the dead zone's share of the reach, and sensor scales.
 */
#include "joycon/calibration.h"

#include <gtest/gtest.h>

#include <vector>

#include "joycon/joy_side.h"
#include "virtual_joycon/virtual_joycon.h"

namespace quorvel {
namespace {

using test::VirtualJoyCon;

TEST(JoySideTest, LettersAreExact) {
  for (JoySide side : {JoySide::left, JoySide::right, JoySide::pro}) {
    EXPECT_EQ(joySideFromRawValue(rawValue(side)), side);
  }
  EXPECT_EQ(rawValue(JoySide::left), "L");
  EXPECT_EQ(rawValue(JoySide::right), "R");
  EXPECT_EQ(rawValue(JoySide::pro), "P");
  // Near misses must not be accepted: lower case, a whole word, nothing, a leading space, and a
  // valid letter followed by another.
  for (const char* text : {"l", "left", "", " L", "LR"}) {
    EXPECT_EQ(joySideFromRawValue(text), std::nullopt) << text;
  }
}

// Three bytes hold two 12-bit values, the low one first: 78 55 55 gives 0x578 = 1400 and 0x555 =
// 1365. The next three give 2048 and 2048, the last three 1402 and 1360.
const std::vector<uint8_t> kStickBlock{0x78, 0x55, 0x55, 0x00, 0x08, 0x80, 0x7A, 0x05, 0x55};

// The two sticks store the same three x/y pairs in different order. Left is reach above, centre,
// reach below; right is centre, reach below, reach above. So 1400 and 1365 are the left stick's
// upper reach but the right stick's centre.
TEST(StickCalTest, DecodesTheSameBlockPerStickOrder) {
  const auto left = StickCal::decodeLeft(kStickBlock);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (StickCal{.xCenter = 2048,
                             .yCenter = 2048,
                             .xMinBelow = 1402,
                             .xMaxAbove = 1400,
                             .yMinBelow = 1360,
                             .yMaxAbove = 1365}));
  const auto right = StickCal::decodeRight(kStickBlock);
  ASSERT_TRUE(right);
  EXPECT_EQ(*right, (StickCal{.xCenter = 1400,
                              .yCenter = 1365,
                              .xMinBelow = 2048,
                              .xMaxAbove = 1402,
                              .yMinBelow = 2048,
                              .yMaxAbove = 1360}));
}

TEST(StickCalTest, ErasedOrShortBlocksAreUnusable) {
  // Erased memory reads as 0xFFF = 4095 in each value, beyond the highest centre accepted; the
  // other block is one byte short of nine.
  const std::vector<uint8_t> erased(9, 0xFF);
  const std::vector<uint8_t> shortBlock(kStickBlock.begin(), kStickBlock.begin() + 8);
  for (const auto& block : {erased, shortBlock}) {
    EXPECT_FALSE(StickCal::decodeLeft(block));
    EXPECT_FALSE(StickCal::decodeRight(block));
  }
}

// Both limits are exclusive: a centre must lie strictly between 1000 and 3100, and a reach must be
// more than 300.
TEST(StickCalTest, PlausibilityBoundaries) {
  struct Case {
    const char* what;
    StickCal cal;
    bool usable;
  };
  const StickCal base;
  // Changes one field, named by a member pointer, and leaves the others at usable defaults, so a
  // refusal can only come from that field.
  auto with = [&](auto field, double value) {
    StickCal cal = base;
    cal.*field = value;
    return cal;
  };
  const std::vector<Case> cases{
      {"centre 1001", with(&StickCal::xCenter, 1001), true},
      {"centre 3099", with(&StickCal::yCenter, 3099), true},
      {"centre 1000", with(&StickCal::xCenter, 1000), false},
      {"centre 3100", with(&StickCal::yCenter, 3100), false},
      {"reach 301", with(&StickCal::yMinBelow, 301), true},
      {"reach 300", with(&StickCal::xMaxAbove, 300), false},
      {"reach 300 below", with(&StickCal::xMinBelow, 300), false},
  };
  // Each calibration is encoded in both stick orders, so the limits are shown to hold for either
  // decoder and the accepted values to survive the round trip.
  for (const auto& c : cases) {
    const auto left = StickCal::decodeLeft(VirtualJoyCon::leftStickBlock(c.cal));
    const auto right = StickCal::decodeRight(VirtualJoyCon::rightStickBlock(c.cal));
    EXPECT_EQ(left.has_value(), c.usable) << c.what;
    EXPECT_EQ(right.has_value(), c.usable) << c.what;
    if (c.usable) {
      EXPECT_EQ(*left, c.cal) << c.what;
      EXPECT_EQ(*right, c.cal) << c.what;
    }
  }
}

TEST(StickCalTest, NormalizeWithDefaults) {
  struct Case {
    int x, y;
    double nx, ny;
  };
  // Offsets are divided by the default reach of 1400, and the length beyond the dead zone of 0.14
  // is stretched over 0 to 1. In the corner row the offsets are 2047 and -2048; cutting only the
  // length would give 0.7069 and -0.7073, outside the tolerance, so each axis has to be limited to
  // 1 first.
  const std::vector<Case> cases{
      {2048, 2048, 0, 0},       // centre
      {2748, 2048, 0.4186, 0},  // half way: (0.5 - 0.14) / 0.86
      {3448, 2048, 1, 0},
      {4095, 2048, 1, 0},  // beyond the reach: clamped
      {2188, 2048, 0, 0},  // r = 0.1, inside the dead zone
      {2244, 2048, 0, 0},  // r = 0.14 exactly: scale 0
      {648, 2048, -1, 0},
      {4095, 0, 0.7071, -0.7071},  // the square's corner lands on the circle
  };
  const StickCal cal;
  for (const auto& c : cases) {
    const auto [nx, ny] = cal.normalize(c.x, c.y);
    EXPECT_NEAR(nx, c.nx, 1e-4) << c.x << "," << c.y;
    EXPECT_NEAR(ny, c.ny, 1e-4) << c.x << "," << c.y;
  }
}

// All four reaches differ, so a mix-up shows: 500 above the x centre is full deflection at a reach
// of 500, but would be only half of the 1000 below it.
TEST(StickCalTest, NormalizeUsesTheReachOfEachDirection) {
  const StickCal cal{.xCenter = 2000,
                     .yCenter = 2100,
                     .xMinBelow = 1000,
                     .xMaxAbove = 500,
                     .yMinBelow = 800,
                     .yMaxAbove = 1600};
  EXPECT_NEAR(cal.normalize(2500, 2100).first, 1, 1e-9);
  EXPECT_NEAR(cal.normalize(1000, 2100).first, -1, 1e-9);
  EXPECT_NEAR(cal.normalize(2000, 1300).second, -1, 1e-9);
  EXPECT_NEAR(cal.normalize(2000, 3700).second, 1, 1e-9);
}

TEST(ImuCalTest, DecodesSignedLittleEndianBlock) {
  const ImuCal cal{.accOrigin = {-120, 35, 400},
                   .accSens = {16000, 16500, 16384},
                   .gyroOrigin = {-20, 15, 3},
                   .gyroSens = {13000, 13371, 13500}};
  const auto block = VirtualJoyCon::imuBlock(cal);
  const auto decoded = ImuCal::decode(block);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, cal);
  // The divisor is the sensitivity minus the origin: 16000 - (-120) = 16120, and 13000 - (-20) =
  // 13020 for the gyro. The negative origins also fail if the bytes are read as unsigned.
  EXPECT_DOUBLE_EQ(decoded->accScale(0), 4.0 / 16120);
  EXPECT_DOUBLE_EQ(decoded->gyroScale(0), 936.0 / 13020);
}

TEST(ImuCalTest, RefusesErasedShortAndNarrowBlocks) {
  EXPECT_FALSE(ImuCal::decode(std::vector<uint8_t>(24, 0xFF)));
  const auto good = VirtualJoyCon::imuBlock(ImuCal{});
  EXPECT_FALSE(ImuCal::decode(std::span(good).first(23)));

  // The span between origin and sensitivity counts, not the sensitivity alone: 5000 - 1000 = 4000
  // is refused and 4001 accepted. One narrow axis is enough to refuse the whole block.
  ImuCal gyroNarrow;
  gyroNarrow.gyroOrigin[1] = 1000;
  gyroNarrow.gyroSens[1] = 5000;  // span of exactly 4000
  EXPECT_FALSE(ImuCal::decode(VirtualJoyCon::imuBlock(gyroNarrow)));
  gyroNarrow.gyroSens[1] = 5001;
  EXPECT_TRUE(ImuCal::decode(VirtualJoyCon::imuBlock(gyroNarrow)));

  ImuCal accNarrow;
  accNarrow.accSens[2] = 4000;
  EXPECT_FALSE(ImuCal::decode(VirtualJoyCon::imuBlock(accNarrow)));
}

TEST(ImuCalTest, DefaultsAndScales) {
  const ImuCal cal;
  for (int axis = 0; axis < 3; ++axis) {
    // The default accelerometer span is 16384, as 4 / 16384 = 1 / 4096. The gyro's 0.0700022 is
    // 936 / 13371.
    EXPECT_DOUBLE_EQ(cal.accScale(axis), 1.0 / 4096);
    EXPECT_NEAR(cal.gyroScale(axis), 0.0700022, 1e-7);
  }
}

// The user block's sensitivities are far too small to pass ImuCal::decode(), so using them by
// mistake would be plain to see. Only the zero points may come from it.
TEST(ImuCalTest, ApplyUserReplacesOnlyTheOrigins) {
  const ImuCal user{.accOrigin = {11, -12, 13},
                    .accSens = {1, 2, 3},
                    .gyroOrigin = {-21, 22, -23},
                    .gyroSens = {4, 5, 6}};
  const auto block = VirtualJoyCon::imuBlock(user);

  ImuCal cal;
  // Both origins are complete only at 18 bytes, nine of the twelve values. One byte fewer must
  // leave the calibration untouched, not half replaced.
  cal.applyUser(std::span(block).first(17));
  EXPECT_EQ(cal, ImuCal{});

  cal.applyUser(std::span(block).first(18));
  EXPECT_EQ(cal.accOrigin, user.accOrigin);
  EXPECT_EQ(cal.gyroOrigin, user.gyroOrigin);
  EXPECT_EQ(cal.accSens, ImuCal{}.accSens);
  EXPECT_EQ(cal.gyroSens, ImuCal{}.gyroSens);
}

TEST(StickParamsTest, TheDeadZoneIsTheThirdValueAndErasedOrShortBlocksGiveNone) {
  // The public notes' sample: 019 4CD, AE E14, 2EE 2EE, 2EE 2EE, AB4 AB4, 496 496.
  const std::vector<uint8_t> block{0x19, 0xD0, 0x4C, 0xAE, 0x40, 0xE1, 0xEE, 0xE2, 0x2E,
                                   0xEE, 0xE2, 0x2E, 0xB4, 0x4A, 0xAB, 0x96, 0x64, 0x49};
  // The third 12-bit value starts at the fourth byte: AE and the low half of 40 give 0x0AE = 174.
  const auto params = StickParams::decode(block);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->deadzone, 174);
  EXPECT_FALSE(StickParams::decode(std::vector<uint8_t>(18, 0xFF)));
  EXPECT_FALSE(StickParams::decode(std::span(block).first(17)));
  // As a share of the mean reach: 174 against 1400 each way, and against the notes' sample
  // calibration's 4F7, 424, 510 and 479 ((1271 + 1060 + 1296 + 1145) / 4 = 1193), about 15 %.
  EXPECT_DOUBLE_EQ(StickCal{}.deadzoneOf(params), 174.0 / 1400.0);
  const StickCal sample{.xMinBelow = 1296, .xMaxAbove = 1271, .yMinBelow = 1145, .yMaxAbove = 1060};
  EXPECT_NEAR(sample.deadzoneOf(params), 0.1459, 1e-4);
  // Without stored parameters the share falls back to 0.14. So does a stored dead zone of half the
  // mean reach or more: 700 / 1400 is refused, while 699 / 1400 is used as it is.
  EXPECT_EQ(StickCal{}.deadzoneOf(std::nullopt), 0.14);
  EXPECT_EQ(StickCal{}.deadzoneOf(StickParams{.deadzone = 700}), 0.14) << "half the reach";
  EXPECT_NEAR(StickCal{}.deadzoneOf(StickParams{.deadzone = 699}), 699.0 / 1400.0, 1e-12);
}

}  // namespace
}  // namespace quorvel
