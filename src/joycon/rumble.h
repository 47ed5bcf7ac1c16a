#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "joycon/effect_limits.h"

namespace quorvel {

// One 15 ms slice of HD rumble: high-band code, amplitude, low-band code and amplitude.
using RumbleFrame = std::array<uint8_t, 4>;
using RumbleSequence = std::vector<RumbleFrame>;
// Duration in ms, start low Hz, start high Hz, start amplitude, then optionally the end values.
using RumbleSegment = std::vector<double>;

// No vibration (what 160 Hz, 320 Hz at amplitude 0 encodes to).
inline constexpr RumbleFrame quietFrame{0x00, 0x01, 0x40, 0x40};

// A steady tone, as a command asks for it; the defaults are the device's own.
struct RumbleTone {
  double lowHz = 160;
  double highHz = 320;
  double amplitude = 0.5;  // 0 to 1
  int64_t ms = 80;
};

// The one segment that plays the tone.
RumbleSegment segmentOf(const RumbleTone& tone);

// A stop: a sequence of quiet frames only (an empty one stops nothing).
bool isStop(std::span<const RumbleFrame> frames);

// Every input is accepted: frequencies and amplitude are clamped to what the frame can hold.
RumbleFrame encodeRumble(double lowFreq, double highFreq, double amplitude);

// Frames of the segments in order, one per 15 ms, at most kMaxSequenceFrames. Segments with
// fewer than four numbers add nothing.
RumbleSequence rumbleFrames(const std::vector<RumbleSegment>& segments);

}  // namespace quorvel
