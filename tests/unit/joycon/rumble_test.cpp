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
      {160, 320, 0, {0x00, 0x01, 0x40, 0x40}},
      {160, 320, 0.01, {0x00, 0x01, 0x40, 0x40}},  // amplitude code 1 halves to 0: quiet
      {160, 320, 0.05, {0x00, 0x11, 0x40, 0x44}},
      {160, 320, 0.1, {0x00, 0x17, 0xC0, 0x45}},  // odd half-amplitude sets bit 7 of byte 2
      {160, 320, 0.2, {0x00, 0x39, 0x40, 0x4E}},
      {160, 320, 0.6, {0x00, 0x99, 0x40, 0x66}},
      {160, 320, 0.5, {0x00, 0x89, 0x40, 0x62}},
      {160, 320, 1.0, {0x00, 0xC9, 0x40, 0x72}},
      {100, 200, 0.117, {0xA8, 0x20, 0x2A, 0x48}},
      {100, 200, 0.23, {0xA8, 0x40, 0x2A, 0x50}},
      {40, 80, 1.0, {0x04, 0xC8, 0x01, 0x72}},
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
  for (const auto& c : std::vector<Case>{{0.1169, 24}, {0.117, 32}, {0.2299, 62}, {0.23, 64}}) {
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

TEST(EncodeRumbleTest, TinyAmplitudesAreSilentNotWrapped) {
  // The low piece of the amplitude curve goes negative below about 0.00845.
  // Codes 0 and 1 both halve to strength 0, so they are quiet too.
  for (double amplitude : {0.0001, 0.001, 0.004, 0.0084, 0.0086, 0.0095}) {
    EXPECT_EQ(encodeRumble(160, 320, amplitude), quietFrame) << amplitude;
  }
  EXPECT_EQ(encodeRumble(160, 320, 0.011)[1], 0x03);  // amplitude code 2: strength 1
}

// The amplitude code of the three-piece curve, from its definition (halves away from zero).
long expectedAmplitudeCode(double x) {
  if (x <= 0) return 0;
  if (x > 1) x = 1;
  const double level = 32 * std::log2(1000 * x) - 96;
  double code;
  if (x < 0.117) {
    code = level / (5 - x * x) - 1;
  } else if (x < 0.23) {
    code = level - 92;
  } else {
    code = 2 * level - 246;
  }
  return std::max(0L, std::lround(code));
}

TEST(EncodeRumbleTest, BothBandsCarryTheSameEvenStrength) {
  // At 160 and 320 Hz, H = 256: bit 8 of H adds 1 to byte 1.
  for (int step = 0; step <= 1000; ++step) {
    const double amplitude = step * 0.001;
    const RumbleFrame frame = encodeRumble(160, 320, amplitude);
    const int highAmp = frame[1] - 1;
    const long h = expectedAmplitudeCode(amplitude) / 2;
    EXPECT_EQ(highAmp % 2, 0) << amplitude;
    EXPECT_EQ(highAmp, 2 * h) << amplitude;
    // The low band encodes the same h: bit 7 of byte 2 is its lowest bit, byte 3 - 0x40 the rest.
    const long lowH = 2 * (frame[3] - 0x40) + (frame[2] >> 7);
    EXPECT_EQ(lowH, h) << amplitude;
  }
}

std::vector<RumbleFrame> repeated(RumbleFrame frame, std::size_t n) {
  return std::vector<RumbleFrame>(n, frame);
}

TEST(RumbleFramesTest, SegmentShapes) {
  struct Case {
    const char* what;
    std::vector<RumbleSegment> segments;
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
      {"short segment skipped between",
       {{15, 160, 320, 0.5}, {15, 160}, {15, 160, 320, 1}},
       {encodeRumble(160, 320, 0.5), encodeRumble(160, 320, 1)}},
  };
  for (const auto& c : cases) EXPECT_EQ(rumbleFrames(c.segments), c.frames) << c.what;
}

TEST(RumbleFramesTest, FrameCounts) {
  struct Case {
    double ms;
    std::size_t frames;
  };
  for (const auto& c : std::vector<Case>{
           {70, 5}, {80, 5}, {15, 1}, {22.5, 2}, {0, 1}, {-5, 1}, {-1e30, 1}, {12000, 800}}) {
    EXPECT_EQ(rumbleFrames({{c.ms, 160, 320, 0.5}}).size(), c.frames) << c.ms;
  }
}

TEST(RumbleFramesTest, StopsAtEightHundredFrames) {
  const RumbleFrame soft = encodeRumble(160, 320, 0.3);
  // One long segment: later segments are never looked at.
  const auto longFirst = rumbleFrames({{13000, 160, 320, 0.3}, {1000, 160, 320, 1}});
  EXPECT_EQ(longFirst, repeated(soft, 800));
  // Two halves fill it exactly; the third contributes nothing.
  const auto halves =
      rumbleFrames({{6000, 160, 320, 0.3}, {6000, 160, 320, 0.3}, {500, 160, 320, 1}});
  EXPECT_EQ(halves, repeated(soft, 800));
  // A segment far too long for any frame count still yields the first frames of its ramp
  // (quiet here, as the ramp has barely begun) without generating the rest.
  EXPECT_EQ(rumbleFrames({{1e30, 160, 320, 0, 160, 320, 1}}), repeated(quietFrame, 800));
}

TEST(HomePatternTest, ModeNames) {
  using Bytes = std::vector<uint8_t>;
  auto pattern = [](const std::string& mode) {
    const auto bytes = homePattern(mode);
    return Bytes(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(pattern("on"), (Bytes{0x01, 0xF0, 0xF0, 0x00}));
  EXPECT_EQ(pattern("blink"), (Bytes{0x28, 0xF0, 0xF0, 0x01, 0x01}));
  EXPECT_EQ(pattern("breathe"), (Bytes{0x2F, 0x10, 0xC1, 0x41, 0x42}));
  for (const char* dark : {"off", "On", "ON", " on", "", "blinking"}) {
    EXPECT_EQ(pattern(dark), (Bytes{0x01, 0x00, 0x00, 0x00})) << dark;
  }
}

}  // namespace
}  // namespace quorvel
