#pragma once

#include <cstddef>

#include "joycon/protocol.h"

// What the controller's feedback can play, each number once: the encoders keep to these ranges,
// and strict mode and the command schema name the same ones.
namespace quorvel {

struct Limits {
  double lowest;
  double highest;
  bool holds(double value) const { return value >= lowest && value <= highest; }
};

// A frequency code counts 1/32 octaves above 10 Hz; the 7-bit codes 1 to 127 of each band give
// these ranges, 10 Hz x 2^((base + code) / 32), base 64 (low band) and 96 (high band).
inline constexpr Limits kLowBandHz{40.875885, 626.286133};    // 10 x 2^(65 / 32), 2^(191 / 32)
inline constexpr Limits kHighBandHz{81.75177, 1252.572266};   // 10 x 2^(97 / 32), 2^(223 / 32)
inline constexpr Limits kRumbleAmplitude{0, 1};
// A sequence is played one frame per output tick and never holds more than 12 s of it.
inline constexpr std::size_t kMaxSequenceFrames = 800;
inline constexpr double kFrameMs = joycon::kOutputTickSeconds * 1000;
inline constexpr Limits kSegmentMs{1, kMaxSequenceFrames * kFrameMs};

// Locate: one pulse of rumble and light every 0.3 s, 1 to 30 of them.
inline constexpr double kPulseSeconds = 0.3;
inline constexpr Limits kLocatePulses{1, 30};
inline constexpr Limits kLocateSeconds{kLocatePulses.lowest * kPulseSeconds,
                                       kLocatePulses.highest * kPulseSeconds};

}  // namespace quorvel
