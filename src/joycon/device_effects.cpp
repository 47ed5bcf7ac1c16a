#include <cmath>

#include "channel/diagnostics.h"
#include "joycon/effect_limits.h"
#include "joycon/home_led.h"
#include "joycon/joycon_device.h"

namespace quorvel {

using namespace joycon;

namespace {

// Locate: pulses of 180 ms full rumble and 120 ms pause, with flashing lights and HOME light.
constexpr double kPulseMs = 180;
constexpr double kPauseMs = 120;
constexpr RumblePoint kPulse{.lowHz = 600, .highHz = 1200, .amplitude = 1.0};  // full strength
constexpr RumblePoint kPause{.lowHz = 0, .highHz = 0, .amplitude = 0};
constexpr int64_t kLocatePriority = 9;
constexpr uint8_t kFlashAllLights = 0xF0;  // bits 4 to 7: all four player lights flashing
constexpr HomeLight kLocateHomeLight = HomeLight::blink;
constexpr double kRestoreDelaySeconds = 0.1;  // after the nominal end of the rumble
// A single tone neither interrupts a higher sequence nor wakes a resting controller.
constexpr int64_t kTonePriority = 1;

}  // namespace

JoyConDevice::Rumble JoyConDevice::rumble(const RumbleTone& tone) {
  QUORVEL_ON_LOOP(loop_);
  const RumbleSegment segment = segmentOf(tone);
  return play(rumbleFrames({&segment, 1}), kTonePriority, false);
}

JoyConDevice::Rumble JoyConDevice::play(std::span<const RumbleFrame> frames, int64_t prio,
                                        bool force) {
  QUORVEL_ON_LOOP(loop_);
  Rumble verdict = Rumble::played;
  if (frames.empty()) {
    verdict = Rumble::empty;
  } else if (!force && resting_ && !isStop(frames)) {
    // A controller lying still is not made to buzz; a stop only makes it quieter, so its rest
    // never refuses one.
    verdict = Rumble::resting;
  } else if (output_.held()) {
    verdict = Rumble::notReady;
  } else if (!output_.play(frames, prio)) {
    verdict = Rumble::outranked;
  }
  log_.debug([&] {
    return "rumble of " + std::to_string(frames.size()) + " frames at priority " +
           std::to_string(prio) + (force ? ", forced" : "") + ": " +
           std::string(rumbleVerdictText(verdict));
  });
  return verdict;
}

std::string_view rumbleVerdictText(JoyConDevice::Rumble verdict) {
  switch (verdict) {
    case JoyConDevice::Rumble::played:
      return "accepted";
    case JoyConDevice::Rumble::empty:
      return "refused: no frames";
    case JoyConDevice::Rumble::resting:
      return "refused: the controller rests";
    case JoyConDevice::Rumble::notReady:
      return "refused: the USB handshake has not finished";
    case JoyConDevice::Rumble::outranked:
      return "refused: a sequence of higher priority plays";
  }
  return "?";
}

void JoyConDevice::setLights(uint8_t mask) {
  QUORVEL_ON_LOOP(loop_);
  const uint8_t payload[] = {mask};
  output_.queueSubcommand(Subcommand::setPlayerLights, payload);
}

void JoyConDevice::setHome(HomeLight mode) {
  QUORVEL_ON_LOOP(loop_);
  if (!hasHomeLight()) return;
  homeMode_ = mode;
  output_.queueSubcommand(Subcommand::setHomeLight, homePattern(mode));
}

void JoyConDevice::locate(double seconds) {
  QUORVEL_ON_LOOP(loop_);
  double pulses = std::round(seconds / kPulseSeconds);
  if (!(pulses >= kLocatePulses.lowest)) pulses = kLocatePulses.lowest;
  if (pulses > kLocatePulses.highest) pulses = kLocatePulses.highest;

  std::vector<RumbleSegment> segments;
  for (int i = 0; i < static_cast<int>(pulses); ++i) {
    segments.push_back({.ms = kPulseMs, .start = kPulse, .end = kPulse});
    segments.push_back({.ms = kPauseMs, .start = kPause, .end = kPause});
  }
  play(rumbleFrames(segments), kLocatePriority, true);

  const uint8_t flashing[] = {kFlashAllLights};
  output_.queueSubcommand(Subcommand::setPlayerLights, flashing);
  if (hasHomeLight())
    output_.queueSubcommand(Subcommand::setHomeLight, homePattern(kLocateHomeLight));

  // Each locate restores on its own; a restore removes its own timer when it fires.
  const uint64_t key = restores_.next++;
  restores_.pending[key] = loop_.after(pulses * kPulseSeconds + kRestoreDelaySeconds, [this, key] {
    restoreAfterLocate();
    restores_.pending.erase(key);
  });
}

void JoyConDevice::restoreAfterLocate() {
  const uint8_t lights[] = {playerLightBits(traits_.playerIndex)};
  output_.queueSubcommand(Subcommand::setPlayerLights, lights);
  // homeMode as it is now: a mode set during the locate wins.
  if (hasHomeLight())
    output_.queueSubcommand(Subcommand::setHomeLight, homePattern(homeMode_));
}

}  // namespace quorvel
