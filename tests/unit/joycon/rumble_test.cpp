#include "joycon/rumble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "joycon/home_led.h"

namespace quorvel {
namespace {

TEST(EncodeRumbleTest, WorkedFrames) {
  struct Case {
    double low, high, amplitude;
    RumbleFrame frame;
  };
  const std::vector<Case> cases{
      {160, 320, 0, {0x00, 0x01, 0x40, 0x40}},     {160, 320, 0.2, {0x00, 0x39, 0x40, 0x4E}},
      {160, 320, 0.6, {0x00, 0x99, 0x40, 0x66}},   {160, 320, 0.5, {0x00, 0x89, 0x40, 0x62}},
      {160, 320, 1.0, {0x00, 0xC9, 0x40, 0x72}},   {100, 200, 0.117, {0xA8, 0x20, 0x2A, 0x48}},
      {100, 200, 0.23, {0xA8, 0x40, 0x2A, 0x50}},  {40, 80, 1.0, {0x04, 0xC8, 0x01, 0x72}},
      {1000, 2000, 2.0, {0xFC, 0xC9, 0x7F, 0x72}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeRumble(c.low, c.high, c.amplitude), c.frame)
        << c.low << " " << c.high << " " << c.amplitude;
  }
  EXPECT_EQ(encodeRumble(160, 320, 0), quietFrame);
}

TEST(EncodeRumbleTest, AmplitudePiecesSwitchAtTheirThresholds) {
  // At 200 Hz the high band adds nothing to byte 1, which is then twice the half code: the
  // amplitude codes are 24, 32, 63 and 64.
  struct Case {
    double amplitude;
    uint8_t code;
  };
  // 0.1169 is the table's entry 0.117471 (code 32) below the curve, so the step is smooth.
  for (const auto& c : std::vector<Case>{{0.1169, 32}, {0.117, 32}, {0.2299, 62}, {0.23, 64}}) {
    EXPECT_EQ(encodeRumble(100, 200, c.amplitude)[1], c.code) << c.amplitude;
  }
}

TEST(EncodeRumbleTest, ClampsEveryInput) {
  EXPECT_EQ(encodeRumble(160, 320, -3), quietFrame);
  EXPECT_EQ(encodeRumble(160, 320, 2), encodeRumble(160, 320, 1));
  // Low band code 1 at and below its floor, 127 at and above its ceiling.
  EXPECT_EQ(encodeRumble(40.875885, 320, 0)[2], 0x01);
  EXPECT_EQ(encodeRumble(1, 320, 0)[2], 0x01);
  EXPECT_EQ(encodeRumble(626.286133, 320, 0)[2], 0x7F);
  EXPECT_EQ(encodeRumble(1e9, 320, 0)[2], 0x7F);
  // High band H = 4 at the floor, 508 at the ceiling (its ninth bit lands in byte 1).
  for (double high : {81.75177, 0.5}) {
    EXPECT_EQ(encodeRumble(160, high, 0)[0], 0x04);
    EXPECT_EQ(encodeRumble(160, high, 0)[1], 0x00);
  }
  for (double high : {1252.572266, 1e9}) {
    EXPECT_EQ(encodeRumble(160, high, 0)[0], 0xFC);
    EXPECT_EQ(encodeRumble(160, high, 0)[1], 0x01);
  }
}

TEST(EncodeRumbleTest, LowAmplitudesPlayTheNearestTableEntry) {
  // The public amplitude table's entries near each amplitude: 0.01 -> 0.011823 (code 04),
  // 0.02 -> 0.019885 (0a), 0.03 -> 0.028123 (0e), 0.04 -> 0.039771 (12), 0.05 -> 0.047296 (14),
  // 0.06 -> 0.056246 (16), 0.07 -> 0.066886 (18), 0.08 -> 0.079542 (1a), 0.09 and 0.1 ->
  // 0.094592 (1c), 0.11 -> 0.112491 (1e). At 320 Hz byte 1 is the code + 1; bytes 2 and 3 are
  // the table's low-band value (80 xx sets bit 7 of byte 2).
  struct Case {
    double amplitude;
    RumbleFrame frame;
  };
  const std::vector<Case> cases{
      {0.01, {0x00, 0x05, 0x40, 0x41}},
      {0.02, {0x00, 0x0B, 0xC0, 0x42}},
      {0.03, {0x00, 0x0F, 0xC0, 0x43}},
      {0.04, {0x00, 0x13, 0xC0, 0x44}},
      {0.05, {0x00, 0x15, 0x40, 0x45}},
      {0.06, {0x00, 0x17, 0xC0, 0x45}},
      {0.07, {0x00, 0x19, 0x40, 0x46}},
      {0.08, {0x00, 0x1B, 0xC0, 0x46}},
      {0.09, {0x00, 0x1D, 0x40, 0x47}},
      {0.1, {0x00, 0x1D, 0x40, 0x47}},
      {0.11, {0x00, 0x1F, 0xC0, 0x47}},
      // Above 0.001 nothing is silent: the table's smallest entry, 0.007843 (code 02).
      {0.0011, {0x00, 0x03, 0xC0, 0x40}},
      {0.004, {0x00, 0x03, 0xC0, 0x40}},
      {0.0095, {0x00, 0x03, 0xC0, 0x40}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encodeRumble(160, 320, c.amplitude), c.frame) << c.amplitude;
  for (double amplitude : {0.0001, 0.001}) {
    EXPECT_EQ(encodeRumble(160, 320, amplitude), quietFrame) << amplitude;
  }
}

TEST(EncodeRumbleTest, FadeFromZeroClimbsOneTableStepAtATime) {
  // The old curve jumped from 0.067 to 0.123 in one frame of such a fade.
  std::vector<uint8_t> codes;
  for (int i = 1; i <= 120; ++i) codes.push_back(encodeRumble(100, 200, i * 0.001)[1]);
  for (std::size_t i = 1; i < codes.size(); ++i) {
    EXPECT_LE(codes[i] - codes[i - 1], 2) << "at " << (i + 1) * 0.001;
    EXPECT_GE(codes[i], codes[i - 1]);
  }
}

// The amplitude code of the curve used from 0.117 up, from its definition (halves away from zero).
long expectedAmplitudeCode(double x) {
  if (x > 1) x = 1;
  const double level = 32 * std::log2(1000 * x) - 96;
  return std::lround(x < 0.23 ? level - 92 : 2 * level - 246);
}

TEST(EncodeRumbleTest, BothBandsCarryTheSameEvenStrength) {
  // At 160 and 320 Hz, H = 256: bit 8 of H adds 1 to byte 1.
  for (int step = 0; step <= 1000; ++step) {
    const double amplitude = step * 0.001;
    const RumbleFrame frame = encodeRumble(160, 320, amplitude);
    const int highAmp = frame[1] - 1;
    EXPECT_EQ(highAmp % 2, 0) << amplitude;
    // Below 0.117 the codes are the table's (LowAmplitudesPlayTheNearestTableEntry).
    if (amplitude >= 0.117) {
      EXPECT_EQ(highAmp, 2 * (expectedAmplitudeCode(amplitude) / 2)) << amplitude;
    }
    // The low band encodes the same h: bit 7 of byte 2 is its lowest bit, byte 3 - 0x40 the rest.
    const long lowH = 2 * (frame[3] - 0x40) + (frame[2] >> 7);
    EXPECT_EQ(2 * lowH, highAmp) << amplitude;
  }
}

std::vector<RumbleFrame> repeated(RumbleFrame frame, std::size_t n) {
  return std::vector<RumbleFrame>(n, frame);
}

TEST(RumbleFramesTest, SegmentShapes) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> segments;  // as a command lists them
    RumbleSequence frames;
  };
  const std::vector<Case> cases{
      {"nothing", {}, {}},
      {"all too short", {{70, 160, 320}, {}, {15}}, {}},
      {"steady tone", {{70, 160, 320, 0.45}}, repeated(encodeRumble(160, 320, 0.45), 5)},
      {"amplitude ramp", {{30, 160, 320, 0, 160, 320, 1}}, {quietFrame, {0x00, 0xC9, 0x40, 0x72}}},
      {"geometric frequencies",
       {{45, 100, 200, 0.5, 400, 800, 0.5}},
       {encodeRumble(100, 200, 0.5), encodeRumble(200, 400, 0.5), encodeRumble(400, 800, 0.5)}},
      {"at the audible floor", {{45, 160, 320, 0.001}}, repeated(quietFrame, 3)},
      {"zero start frequency", {{45, 0, 320, 0.5}}, repeated(quietFrame, 3)},
      {"zero end frequency", {{45, 160, 320, 0.5, 160, 0, 0.5}}, repeated(quietFrame, 3)},
      {"end low band alone: the rest stays",
       {{30, 100, 320, 0.5, 400}},
       {encodeRumble(100, 320, 0.5), encodeRumble(400, 320, 0.5)}},
      {"end amplitude not given: steady", {{30, 160, 320, 0.5, 160, 640}},
       {encodeRumble(160, 320, 0.5), encodeRumble(160, 640, 0.5)}},
      {"short segment skipped between",
       {{15, 160, 320, 0.5}, {15, 160}, {15, 160, 320, 1}},
       {encodeRumble(160, 320, 0.5), encodeRumble(160, 320, 1)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rumbleFrames(rumbleSegments(c.segments)), c.frames) << c.what;
  }
}

TEST(RumbleFramesTest, FrameCounts) {
  struct Case {
    double ms;
    std::size_t frames;
  };
  for (const auto& c : std::vector<Case>{
           {70, 5}, {80, 5}, {15, 1}, {22.5, 2}, {0, 1}, {-5, 1}, {-1e30, 1}, {12000, 800}}) {
    EXPECT_EQ(rumbleFrames(rumbleSegments({{c.ms, 160, 320, 0.5}})).size(), c.frames) << c.ms;
  }
}

TEST(RumbleFramesTest, StopsAtEightHundredFrames) {
  const RumbleFrame soft = encodeRumble(160, 320, 0.3);
  // One long segment: later segments are never looked at.
  const auto longFirst = rumbleFrames(rumbleSegments({{13000, 160, 320, 0.3}, {1000, 160, 320, 1}}));
  EXPECT_EQ(longFirst, repeated(soft, 800));
  // Two halves fill it exactly; the third contributes nothing.
  const auto halves =
      rumbleFrames(rumbleSegments({{6000, 160, 320, 0.3}, {6000, 160, 320, 0.3}, {500, 160, 320, 1}}));
  EXPECT_EQ(halves, repeated(soft, 800));
  // A segment far too long for any frame count still yields the first frames of its ramp
  // (quiet here, as the ramp has barely begun) without generating the rest.
  EXPECT_EQ(rumbleFrames(rumbleSegments({{1e30, 160, 320, 0, 160, 320, 1}})), repeated(quietFrame, 800));
}

TEST(HomePatternTest, ModeNames) {
  using Bytes = std::vector<uint8_t>;
  auto pattern = [](HomeLight mode) {
    const auto bytes = homePattern(mode);
    return Bytes(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(pattern(HomeLight::on), (Bytes{0x01, 0xF0, 0xF0, 0x00}));
  EXPECT_EQ(pattern(HomeLight::blink), (Bytes{0x28, 0xF0, 0xF0, 0x01, 0x01}));
  EXPECT_EQ(pattern(HomeLight::breathe), (Bytes{0x2F, 0x10, 0xC1, 0x41, 0x42}));
  EXPECT_EQ(pattern(HomeLight::off), (Bytes{0x01, 0x00, 0x00, 0x00}));

  EXPECT_EQ(parseHomeLight("on"), HomeLight::on);
  EXPECT_EQ(parseHomeLight("blink"), HomeLight::blink);
  EXPECT_EQ(parseHomeLight("breathe"), HomeLight::breathe);
  EXPECT_EQ(parseHomeLight("off"), HomeLight::off);
  for (const char* none : {"On", "ON", " on", "", "blinking", "of"}) {
    EXPECT_EQ(parseHomeLight(none), std::nullopt) << none;
  }
}

}  // namespace
}  // namespace quorvel
