#include <algorithm>
#include <cmath>
#include <optional>

#include "channel/diagnostics.h"
#include "joycon/joycon_device.h"

namespace quorvel {

using namespace joycon;

void JoyConDevice::queueSubcommand(uint8_t id, std::span<const uint8_t> payload) {
  Subcommand sub;
  sub.id = id;
  sub.length = std::min(payload.size(), sub.payload.size());
  std::copy_n(payload.begin(), sub.length, sub.payload.begin());
  commandQueue_.push_back(sub);
  startOut();
}

void JoyConDevice::startOut() {
  if (!usbReady()) return;  // the handshake finishes first, then starts it
  if (!outTimer_) {
    outStartedAt_ = loop_.now();
    armTick(0);
    return;
  }
  // The timer may be asleep towards a subcommand's tick; a rumble plays from the next tick.
  const int64_t next = tickAfter(loop_.now());
  if ((framesPending() || rumbling_) && next < armedTick_) armTick(next);
}

double JoyConDevice::tickTime(int64_t index) const {
  return outStartedAt_ + static_cast<double>(index) * kOutputTickSeconds;
}

// The first tick of the grid still ahead of `now` (a tick at `now` has had its turn).
int64_t JoyConDevice::tickAfter(double now) const {
  return static_cast<int64_t>(
             std::floor((now - outStartedAt_ + kClockTolerance) / kOutputTickSeconds)) +
         1;
}

void JoyConDevice::armTick(int64_t index) {
  armedTick_ = index;
  double at = tickTime(index);
  if (!framesPending() && !rumbling_ && !commandQueue_.empty()) {
    // Only subcommands wait: a tick that sends nothing need not wake the loop. The subcommand
    // goes on the first tick at least 60 ms after the one before; if that one ran a little
    // late, this one runs as late, within the timer's leeway, rather than a whole tick later.
    while (!elapsedAtLeast(tickTime(index) + kOutputLeewaySeconds - lastSubAt_,
                           kSubcommandGapSeconds)) {
      ++index;
    }
    armedTick_ = index;
    at = std::max(tickTime(index), lastSubAt_ + kSubcommandGapSeconds);
  }
  outTimer_ = loop_.after(std::max(0.0, at - loop_.now()), [this] { tick(); });
}

JoyConDevice::Rumble JoyConDevice::play(std::span<const RumbleFrame> frames, int64_t prio,
                                        bool force) {
  QUORVEL_ON_LOOP(loop_);
  const Rumble verdict = !frames.empty() ? judgeRumble(prio, force) : Rumble::empty;
  diagnostics().debug("joycon", [&] {
    return name_ + " " + id_ + ": rumble of " + std::to_string(frames.size()) +
           " frames at priority " + std::to_string(prio) + (force ? ", forced" : "") + ": " +
           std::string(rumbleVerdictText(verdict));
  });
  if (verdict != Rumble::played) return verdict;
  frames_.assign(frames.begin(), frames.end());
  nextFrame_ = 0;
  framesPrio_ = prio;
  startOut();
  return verdict;
}

JoyConDevice::Rumble JoyConDevice::judgeRumble(int64_t prio, bool force) const {
  if (!force && resting_) return Rumble::resting;  // a controller lying still is not made to buzz
  if (!usbReady()) return Rumble::notReady;        // nor one still short of its USB handshake
  if (framesPending() && prio < framesPrio_) return Rumble::outranked;
  return Rumble::played;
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

void JoyConDevice::tick() {
  std::optional<RumbleFrame> frame;
  if (framesPending()) {
    frame = frames_[nextFrame_++];
    rumbling_ = *frame != quietFrame;
    if (!framesPending()) {
      frames_.clear();  // keeps its capacity
      nextFrame_ = 0;
      framesPrio_ = 0;
    }
  } else if (rumbling_) {
    frame = quietFrame;
    rumbling_ = false;
  }

  const double now = loop_.now();
  if (!commandQueue_.empty() && elapsedAtLeast(now - lastSubAt_, kSubcommandGapSeconds)) {
    const Subcommand sub = commandQueue_.front();
    commandQueue_.pop_front();
    // The subcommand carries this tick's frame, so the rumble goes on without a gap.
    sendSubcommand(sub.id, std::span(sub.payload.data(), sub.length), frame.value_or(quietFrame));
    lastSubAt_ = now;
  } else if (frame) {
    sendRumble(*frame);
  }

  if (!framesPending() && !rumbling_ && commandQueue_.empty()) {
    outTimer_.reset();
  } else {
    armTick(std::max(armedTick_ + 1, tickAfter(now)));  // ticks a late run missed are skipped
  }
}

uint8_t JoyConDevice::nextPacket() { return static_cast<uint8_t>(packet_++ & kPacketMask); }

void JoyConDevice::sendSubcommand(uint8_t id, std::span<const uint8_t> payload,
                                  const RumbleFrame& rumble) {
  std::array<uint8_t, kSubcommandReportLength> report{};
  report[0] = kSubcommandReport;
  report[kPacketByte] = nextPacket();
  std::copy(rumble.begin(), rumble.end(), report.begin() + kRumbleBytes);
  std::copy(rumble.begin(), rumble.end(), report.begin() + kRumbleBytes + rumble.size());
  report[kSubcommandIdByte] = id;
  const std::size_t length = std::min(payload.size(), kSubcommandPayloadMax);
  std::copy_n(payload.begin(), length, report.begin() + kSubcommandPayloadByte);
  diagnostics().debug("joycon", [&] {
    return label() + ": subcommand 0x" + hexBytes(std::span(&id, 1)) + " payload " +
           hexBytes(payload.first(length));
  });
  device_->setReport(report);
}

void JoyConDevice::sendRumble(const RumbleFrame& rumble) {
  std::array<uint8_t, kRumbleReportLength> report{};
  report[0] = kRumbleReport;
  report[kPacketByte] = nextPacket();
  std::copy(rumble.begin(), rumble.end(), report.begin() + kRumbleBytes);
  std::copy(rumble.begin(), rumble.end(), report.begin() + kRumbleBytes + rumble.size());
  device_->setReport(report);
}

}  // namespace quorvel
