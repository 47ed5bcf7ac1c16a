#include "joycon/output_schedule.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "channel/diagnostics.h"

namespace quorvel {

using namespace joycon;

namespace {

// The subcommands the start-up relies on; lights and the HOME light are only cosmetic.
bool awaitsReply(Subcommand id) {
  return id == Subcommand::requestDeviceInfo || id == Subcommand::setInputReportMode ||
         id == Subcommand::spiFlashRead || id == Subcommand::enableVibration ||
         id == Subcommand::enableImu;
}

}  // namespace

OutputSchedule::OutputSchedule(EventLoop& loop, HidDevice& device, Logger log)
    : loop_(loop), device_(device), log_(std::move(log)) {
  frames_.reserve(kMaxSequenceFrames);
}

void OutputSchedule::queueSubcommand(Subcommand id, std::span<const uint8_t> payload) {
  QueuedSubcommand sub;
  sub.id = id;
  sub.length = std::min(payload.size(), sub.payload.size());
  std::copy_n(payload.begin(), sub.length, sub.payload.begin());
  queue_.push_back(sub);
  wake();
}

bool OutputSchedule::queued(Subcommand id, std::span<const uint8_t> payload) const {
  const auto same = [&](const QueuedSubcommand& sub) {
    return sub.id == id && std::equal(payload.begin(), payload.end(), sub.payload.begin(),
                                      sub.payload.begin() + sub.length);
  };
  return (awaiting_ && same(*awaiting_)) || std::any_of(queue_.begin(), queue_.end(), same);
}

void OutputSchedule::handleReply(std::span<const uint8_t> report) {
  if (!awaiting_ || report.size() <= kReplySubcommandByte) return;
  if (report[kReplySubcommandByte] != wireByte(awaiting_->id)) return;
  if (awaiting_->id == Subcommand::spiFlashRead) {
    // The reply echoes the address read; one for another read answers that one, not this.
    constexpr std::size_t kAddressLength = kReplyDataLengthByte - kReplyAddressBytes;
    if (report.size() < kReplyAddressBytes + kAddressLength ||
        !std::equal(report.begin() + kReplyAddressBytes,
                    report.begin() + kReplyAddressBytes + kAddressLength,
                    awaiting_->payload.begin())) {
      return;
    }
  }
  awaiting_.reset();
  parked_ = false;
  wake();
}

void OutputSchedule::noteInput() {
  heard_ = true;
  if (!parked_) return;
  parked_ = false;
  wake();
}

void OutputSchedule::beginRound() {
  heard_ = false;
  // The round asks for all of these again; what they wait behind would only delay it.
  parked_ = false;
  awaiting_.reset();
  std::erase_if(queue_, [](const QueuedSubcommand& sub) { return awaitsReply(sub.id); });
}

double OutputSchedule::subcommandTurn() const {
  return awaiting_ ? awaiting_->sentAt + kSubcommandReplySeconds
                   : lastSubAt_ + kSubcommandGapSeconds;
}

void OutputSchedule::wake() {
  if (held_ || !subcommandDue()) return;
  if (!timer_) {
    start();
    return;
  }
  // A timer running for rumble ticks meets the subcommand anyway; one asleep towards a later
  // turn (an awaited reply's try) is brought forward.
  const int64_t next = tickAfter(loop_.now());
  if (!framesPending() && !rumbling_ && next < armedTick_) armTick(next);
}

std::optional<OutputSchedule::QueuedSubcommand> OutputSchedule::takeSubcommand() {
  if (awaiting_) {
    if (!heard_) {
      parked_ = true;
      return std::nullopt;
    }
    if (awaiting_->attempts < kSubcommandAttempts) return awaiting_;
    const QueuedSubcommand lost = *awaiting_;
    awaiting_.reset();
    if (unanswered_) unanswered_(lost.id, lost.bytes());
  }
  if (queue_.empty()) return std::nullopt;
  QueuedSubcommand sub = queue_.front();
  queue_.pop_front();
  return sub;
}

bool OutputSchedule::play(std::span<const RumbleFrame> frames, int64_t prio) {
  if (frames.empty() || held_) return false;
  if (framesPending() && prio < framesPrio_) return false;
  frames_.assign(frames.begin(), frames.end());
  nextFrame_ = 0;
  framesPrio_ = prio;
  start();
  return true;
}

void OutputSchedule::release() {
  held_ = false;
  if (somethingToSend()) start();
}

void OutputSchedule::clear() {
  timer_.reset();
  frames_.clear();
  nextFrame_ = 0;
  framesPrio_ = 0;
  rumbling_ = false;
  queue_.clear();
  awaiting_.reset();
  parked_ = false;
}

void OutputSchedule::start() {
  if (held_ || !somethingToSend()) return;
  if (!timer_) {
    // At once, unless the tick that went idle sent a report less than a tick ago.
    startedAt_ = std::max(loop_.now(), lastSentAt_ + kOutputTickSeconds);
    armTick(0);
    return;
  }
  // The timer may be asleep towards a subcommand's tick; a rumble plays from the next tick.
  const int64_t next = tickAfter(loop_.now());
  if ((framesPending() || rumbling_) && next < armedTick_) armTick(next);
}

double OutputSchedule::tickTime(int64_t index) const {
  return startedAt_ + static_cast<double>(index) * kOutputTickSeconds;
}

// The first tick of the grid still ahead of `now` (a tick at `now` has had its turn).
int64_t OutputSchedule::tickAfter(double now) const {
  return static_cast<int64_t>(
             std::floor((now - startedAt_ + kClockTolerance) / kOutputTickSeconds)) +
         1;
}

void OutputSchedule::armTick(int64_t index) {
  armedTick_ = index;
  double at = tickTime(index);
  if (!framesPending() && !rumbling_ && subcommandDue()) {
    // Only subcommands wait: a tick that sends nothing need not wake the loop. The subcommand
    // goes on the first tick at or after its turn (60 ms after the one before, or the end of
    // the awaited one's try); if that turn falls a little past a tick, it runs as late, within
    // the timer's leeway, rather than a whole tick later.
    const double turn = subcommandTurn();
    while (!elapsedAtLeast(tickTime(index) + kOutputLeewaySeconds - turn, 0)) ++index;
    armedTick_ = index;
    at = std::max(tickTime(index), turn);
  }
  timer_ = loop_.after(std::max(0.0, at - loop_.now()), [this] { tick(); });
}

void OutputSchedule::tick() {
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
  std::optional<QueuedSubcommand> sub;
  if (subcommandDue() && elapsedAtLeast(now - subcommandTurn(), 0)) sub = takeSubcommand();
  if (sub) {
    // The subcommand carries this tick's frame, so the rumble goes on without a gap.
    ++sub->attempts;
    sub->sentAt = now;
    if (awaitsReply(sub->id)) awaiting_ = sub;
    sendSubcommand(sub->id, sub->bytes(), frame.value_or(quietFrame));
    lastSubAt_ = now;
  } else if (frame) {
    sendRumble(*frame);
  }

  if (somethingToSend()) {
    armTick(std::max(armedTick_ + 1, tickAfter(now)));  // ticks a late run missed are skipped
  } else {
    timer_.reset();
  }
}

uint8_t OutputSchedule::nextPacket() { return static_cast<uint8_t>(packet_++ & kPacketMask); }

void OutputSchedule::sendSubcommand(Subcommand id, std::span<const uint8_t> payload,
                                    const RumbleFrame& rumble) {
  std::array<uint8_t, kSubcommandReportLength> report{};
  report[0] = wireByte(OutputReport::rumbleAndSubcommand);
  report[kPacketByte] = nextPacket();
  std::copy(rumble.begin(), rumble.end(), report.begin() + kRumbleBytes);
  std::copy(rumble.begin(), rumble.end(), report.begin() + kRumbleBytes + rumble.size());
  report[kSubcommandIdByte] = wireByte(id);
  const std::size_t length = std::min(payload.size(), kSubcommandPayloadMax);
  std::copy_n(payload.begin(), length, report.begin() + kSubcommandPayloadByte);
  log_.debug([&] {
    return "subcommand 0x" + hexBytes(std::span(&report[kSubcommandIdByte], 1)) + " payload " +
           hexBytes(payload.first(length));
  });
  lastSentAt_ = loop_.now();
  device_.writeOutputReport(report);
}

void OutputSchedule::sendRumble(const RumbleFrame& rumble) {
  std::array<uint8_t, kRumbleReportLength> report{};
  report[0] = wireByte(OutputReport::rumbleOnly);
  report[kPacketByte] = nextPacket();
  std::copy(rumble.begin(), rumble.end(), report.begin() + kRumbleBytes);
  std::copy(rumble.begin(), rumble.end(), report.begin() + kRumbleBytes + rumble.size());
  lastSentAt_ = loop_.now();
  device_.writeOutputReport(report);
}

}  // namespace quorvel
