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

// What a segment plays at one of its ends.
struct RumblePoint {
  double lowHz;
  double highHz;
  double amplitude;  // 0 to 1
};
// A sweep from `start` to `end` over `ms`: the frequencies move geometrically, the amplitude
// linearly. Kept as a double: a huge duration has no integer count, and only the frames that
// fit are ever generated.
struct RumbleSegment {
  double ms;
  RumblePoint start;
  RumblePoint end;
};

// No vibration (what 160 Hz, 320 Hz at amplitude 0 encodes to).
inline constexpr RumbleFrame quietFrame{0x00, 0x01, 0x40, 0x40};

// A steady tone, as a command asks for it (the command's row holds the defaults).
struct RumbleTone {
  RumblePoint point;
  int64_t ms;
};

// The one segment that plays the tone.
RumbleSegment segmentOf(const RumbleTone& tone);

// Segments as a command lists them: each a list of the duration in ms, the start's low Hz,
// high Hz and amplitude, then optionally the end's in the same order (an end value not given
// is the start's). Lists with fewer than four numbers are no segment and are left out; numbers
// after the seventh are not read.
inline constexpr std::size_t kSegmentLeastNumbers = 4;
inline constexpr std::size_t kSegmentMostNumbers = 7;
std::vector<RumbleSegment> rumbleSegments(const std::vector<std::vector<double>>& lists);

// The frames a segment of `ms` plays, before the sequence's cap: one at least.
double framesOfSegment(double ms);

// A stop: a sequence of quiet frames only (an empty one stops nothing).
bool isStop(std::span<const RumbleFrame> frames);

// Every input is accepted: frequencies and amplitude are clamped to what the frame can hold.
RumbleFrame encodeRumble(double lowFreq, double highFreq, double amplitude);

// Frames of the segments in order, one per 15 ms, at most kMaxSequenceFrames.
RumbleSequence rumbleFrames(std::span<const RumbleSegment> segments);

}  // namespace quorvel
