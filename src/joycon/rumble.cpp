#include "joycon/rumble.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "joycon/protocol.h"

namespace quorvel {
namespace {

// A frequency code counts 1/32 octaves above 10 Hz (hence the scale 0.1), less its band's base:
// 0x40 (code 0 = 40 Hz) for the low band, 0x60 (code 0 = 80 Hz) for the high band; the codes
// 1 to 127 span kLowBandHz and kHighBandHz.
constexpr double kFreqScale = 0.1;
constexpr double kCodesPerOctave = 32;
constexpr long kHighBandBase = 0x60;
constexpr long kLowBandBase = 0x40;
// The amplitude code follows the controller's amplitude table from the public HD rumble notes.
// From 0.117 up it is 1/32 octaves above an amplitude of 0.008 (1000 x 0.008 = 2^3, hence the
// 96), in two pieces that match the table's changes of step; the threshold belongs to the upper
// piece. Full amplitude gives code 200.
constexpr double kAmpLowPiece = 0.117;
constexpr double kAmpMidPiece = 0.23;
// Below 0.117 no curve fits the table's uneven steps within one entry, so its entries are used
// as they stand: the amplitude each even code plays, codes 2 to 32 (the last one, 0.117471,
// already lies in the curve's range and keeps a fade from 0.11 to 0.12 smooth).
constexpr long kTableFirstCode = 2;
constexpr long kTableCodeStep = 2;
constexpr std::array<double, 16> kLowAmplitudeTable{
    0.007843, 0.011823, 0.014061, 0.016720, 0.019885, 0.023648, 0.028123, 0.033442,
    0.039771, 0.047296, 0.056246, 0.066886, 0.079542, 0.094592, 0.112491, 0.117471};
// The low band's amplitude goes out as 0x40 + half of it, with its lowest bit as bit 15.
constexpr uint16_t kLowAmpBase = 0x40;
constexpr uint16_t kLowAmpOddFlag = 0x8000;
// At or below this amplitude a frame is silent.
constexpr double kAudibleAmplitude = 0.001;

long roundHalfAway(double x) { return std::lround(x); }

long bandCode(double freq, long base) {
  return roundHalfAway(kCodesPerOctave * std::log2(freq * kFreqScale)) - base;
}

// The code of the table entry nearest to x (0.001 < x < 0.117).
long tableCode(double x) {
  std::size_t nearest = 0;
  for (std::size_t i = 1; i < kLowAmplitudeTable.size(); ++i) {
    if (std::abs(kLowAmplitudeTable[i] - x) < std::abs(kLowAmplitudeTable[nearest] - x)) {
      nearest = i;
    }
  }
  return kTableFirstCode + kTableCodeStep * static_cast<long>(nearest);
}

long amplitudeCode(double x) {
  if (x <= kAudibleAmplitude) return 0;
  x = std::min(x, kRumbleAmplitude.highest);
  if (x < kAmpLowPiece) return tableCode(x);
  const double level = kCodesPerOctave * std::log2(1000 * x) - 96;
  if (x < kAmpMidPiece) return roundHalfAway(level - 92);
  return roundHalfAway(2 * level - 246);
}

uint16_t lowBandAmplitude(long half) {
  if (half % 2 == 1) return static_cast<uint16_t>(kLowAmpOddFlag + kLowAmpBase + (half - 1) / 2);
  return static_cast<uint16_t>(kLowAmpBase + half / 2);
}

}  // namespace

// The frame, bit by bit:
//   byte 0  high-band frequency code x 4, its low 8 bits
//   byte 1  bit 0: bit 8 of that; bits 1 to 7: the high band's amplitude (the code, halved)
//   byte 2  bits 0 to 6: low-band frequency code; bit 7: lowest bit of the low band's amplitude
//   byte 3  0x40 + the low band's amplitude shifted right by one
RumbleFrame encodeRumble(double lowFreq, double highFreq, double amplitude) {
  lowFreq = lowFreq <= kLowBandHz.lowest ? kLowBandHz.lowest : std::min(lowFreq, kLowBandHz.highest);
  highFreq =
      highFreq <= kHighBandHz.lowest ? kHighBandHz.lowest : std::min(highFreq, kHighBandHz.highest);
  const long high = 4 * bandCode(highFreq, kHighBandBase);
  const long low = bandCode(lowFreq, kLowBandBase);
  // Both bands carry the same strength h = A x 0.5, truncated. The controller reads the lowest
  // bit of byte 1 as bit 8 of the high-band frequency, so the high-band amplitude goes out as
  // the even code 2h (the public rumble tables list only even codes); an odd code would move
  // the high band by two octaves.
  const long half = amplitudeCode(amplitude) / 2;
  const uint16_t lowAmp = lowBandAmplitude(half);
  return {static_cast<uint8_t>(high & 0xFF), static_cast<uint8_t>(2 * half + (high >> 8)),
          static_cast<uint8_t>(low + (lowAmp >> 8)), static_cast<uint8_t>(lowAmp & 0xFF)};
}

bool isStop(std::span<const RumbleFrame> frames) {
  return !frames.empty() && std::all_of(frames.begin(), frames.end(),
                                        [](const RumbleFrame& f) { return f == quietFrame; });
}

RumbleSegment segmentOf(const RumbleTone& tone) {
  return {.ms = static_cast<double>(tone.ms), .start = tone.point, .end = tone.point};
}

std::vector<RumbleSegment> rumbleSegments(const std::vector<std::vector<double>>& lists) {
  std::vector<RumbleSegment> segments;
  for (const auto& numbers : lists) {
    if (numbers.size() < kSegmentLeastNumbers) continue;
    const RumblePoint start{.lowHz = numbers[1], .highHz = numbers[2], .amplitude = numbers[3]};
    const auto endValue = [&](std::size_t index, double startValue) {
      return numbers.size() > index ? numbers[index] : startValue;
    };
    segments.push_back({.ms = numbers[0],
                        .start = start,
                        .end = {.lowHz = endValue(4, start.lowHz),
                                .highHz = endValue(5, start.highHz),
                                .amplitude = endValue(6, start.amplitude)}});
  }
  return segments;
}

double framesOfSegment(double ms) {
  return std::max(1.0, std::round((ms / 1000) / joycon::kOutputTickSeconds));
}

RumbleSequence rumbleFrames(std::span<const RumbleSegment> segments) {
  RumbleSequence frames;
  for (const auto& segment : segments) {
    if (frames.size() >= kMaxSequenceFrames) break;
    const RumblePoint& from = segment.start;
    const RumblePoint& to = segment.end;
    const double count = framesOfSegment(segment.ms);
    const bool silentBand = from.lowHz <= 0 || to.lowHz <= 0 || from.highHz <= 0 || to.highHz <= 0;
    const auto room = static_cast<double>(kMaxSequenceFrames - frames.size());
    const auto take = static_cast<std::size_t>(std::min(count, room));
    for (std::size_t j = 0; j < take; ++j) {
      const double t = count >= 2 ? static_cast<double>(j) / (count - 1) : 0.0;
      const double amplitude = from.amplitude + t * (to.amplitude - from.amplitude);
      if (amplitude <= kAudibleAmplitude || silentBand) {
        frames.push_back(quietFrame);
      } else {
        frames.push_back(encodeRumble(from.lowHz * std::pow(to.lowHz / from.lowHz, t),
                                      from.highHz * std::pow(to.highHz / from.highHz, t),
                                      amplitude));
      }
    }
  }
  return frames;
}

}  // namespace quorvel
