/*
 * Turns rumble tones, rumble sequences and locate durations into sentences that tell a caller
 * which numbers lie outside their limits and what is played instead. Each tone or segment number
 * is paired with its kind and limits, tested, and, if outside, worded by kind and appended to a
 * list shared by the whole call. The input is only read, so a reported value is still the caller's
 * to play. An empty list or an empty optional means there is nothing to report.
 */
#include "joycon/effect_checks.h"

#include <array>

#include "channel/diagnostics.h"

namespace quorvel {
namespace {

enum class Kind { frequency, amplitude, duration };

struct Position {
  const char* name;
  Kind kind;
  Limits limits;
};

// A segment's numbers in the order rumbleSegments reads them.
constexpr std::array<Position, kSegmentMostNumbers> kSegment{{
    {"ms", Kind::duration, kSegmentMs},
    {"low Hz", Kind::frequency, kLowBandHz},
    {"high Hz", Kind::frequency, kHighBandHz},
    {"amplitude", Kind::amplitude, kRumbleAmplitude},
    {"end low Hz", Kind::frequency, kLowBandHz},
    {"end high Hz", Kind::frequency, kHighBandHz},
    {"end amplitude", Kind::amplitude, kRumbleAmplitude},
}};

// Filled by position in braces, so the field order must match the calls to check.
struct Value {
  std::string name;  // as the parent wrote it: "\"amp\"", "segment 2 of \"seq\": amplitude"
  double value;
  Kind kind;
  Limits limits;
};

// What the encoders make of a value beyond its limits.
std::string playedInstead(const Value& v) {
  const bool below = v.value < v.limits.lowest;
  switch (v.kind) {
    case Kind::frequency:
      // Comes before the limit wording: -5 Hz is also below the lowest limit, but is reported as
      // silence, not as that limit.
      if (v.value <= 0) return "silence is played";
      return numberText(below ? v.limits.lowest : v.limits.highest) + " Hz is played";
    case Kind::amplitude:
      return below ? "silence is played" : numberText(v.limits.highest) + " is played";
    case Kind::duration:
      return below ? "one " + numberText(kFrameMs) + " ms frame is played"
                   : numberText(v.limits.highest) + " ms are played";
  }
  return {};
}

void check(const Value& v, std::vector<std::string>& problems) {
  if (v.limits.holds(v.value)) return;
  problems.push_back(v.name + " " + numberText(v.value) + " is outside " +
                     numberText(v.limits.lowest) + " to " + numberText(v.limits.highest) + "; " +
                     playedInstead(v));
}

}  // namespace

std::vector<std::string> toneProblems(const RumbleTone& tone) {
  std::vector<std::string> problems;
  check({"\"amp\"", tone.point.amplitude, Kind::amplitude, kRumbleAmplitude}, problems);
  check({"\"ms\"", static_cast<double>(tone.ms), Kind::duration, kSegmentMs}, problems);
  check({"\"low\"", tone.point.lowHz, Kind::frequency, kLowBandHz}, problems);
  check({"\"high\"", tone.point.highHz, Kind::frequency, kHighBandHz}, problems);
  return problems;
}

std::vector<std::string> sequenceProblems(const std::vector<std::vector<double>>& segments) {
  std::vector<std::string> problems;
  double frames = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& segment = segments[i];
    // Counts from 1 over the input, skipped segments included, so the third entry is always
    // "segment 3".
    const std::string name = "segment " + std::to_string(i + 1) + " of \"seq\"";
    if (segment.size() < kSegmentLeastNumbers) {
      problems.push_back(name + " has " + std::to_string(segment.size()) +
                         " numbers, fewer than 4; it is skipped");
      // Skipping here also keeps an empty segment from reaching segment[0] below, and its time out
      // of the total.
      continue;
    }
    if (segment.size() > kSegmentMostNumbers) {
      problems.push_back(name + " has " + std::to_string(segment.size()) +
                         " numbers; those after the 7th are ignored");
    }
    // Bounded by both sizes: five numbers are checked up to "end low Hz", while nine stop after
    // the seventh, where the table ends.
    for (std::size_t at = 0; at < std::min(segment.size(), kSegmentMostNumbers); ++at) {
      const Position& position = kSegment[at];
      check({name + ": " + position.name, segment[at], position.kind, position.limits}, problems);
    }
    frames += framesOfSegment(segment[0]);
  }
  // Tested on the sum, since segments that each keep their limits can still be too long together.
  if (frames > static_cast<double>(kMaxSequenceFrames)) {
    problems.push_back("\"seq\" lasts " + numberText(frames * kFrameMs) + " ms; what is past " +
                       numberText(kSegmentMs.highest) + " ms is cut");
  }
  return problems;
}

// The consequence is given in pulses because locate plays whole pulses and clamps their number to
// kLocatePulses.
std::optional<std::string> locateProblem(double seconds) {
  if (kLocateSeconds.holds(seconds)) return std::nullopt;
  const double pulses =
      seconds < kLocateSeconds.lowest ? kLocatePulses.lowest : kLocatePulses.highest;
  return "\"seconds\" " + numberText(seconds) + " is outside " +
         numberText(kLocateSeconds.lowest) + " to " + numberText(kLocateSeconds.highest) + "; " +
         numberText(pulses) + (pulses == 1 ? " pulse is" : " pulses are") + " played";
}

}  // namespace quorvel
