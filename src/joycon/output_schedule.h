#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "channel/logger.h"
#include "hid/hid.h"
#include "joycon/protocol.h"
#include "joycon/rumble.h"
#include "loop/event_loop.h"

namespace quorvel {

// One controller's output: plays the current rumble sequence one frame per 15 ms tick, slips
// queued subcommands in no faster than one per 60 ms (each carrying the frame of its tick, so
// the rumble goes on without a gap), closes every rumble with one quiet frame and stops its
// timer as soon as nothing is left to send. At most one report leaves per tick. Lives on the
// device's loop; destroying it cancels the timer.
//
// The subcommands whose effect the start-up needs (device info, report mode, flash reads,
// vibration and motion enables) wait for their 0x21 reply, matched by id (and by address for a
// flash read), and nothing queued behind one leaves meanwhile: each send is given
// kSubcommandReplySeconds, up to kSubcommandAttempts sends in all; then it is reported
// unanswered and the queue goes on. A reply that comes after a resend still answers it. A
// controller that has sent no input report at all since the current round began (see
// beginRound) answers nothing: its awaited subcommand is not sent again until some input comes
// or the next round begins.
class OutputSchedule {
 public:
  using Unanswered = std::function<void(joycon::Subcommand id, std::span<const uint8_t> payload)>;

  // `log` is the controller's.
  OutputSchedule(EventLoop& loop, HidDevice& device, Logger log);
  OutputSchedule(const OutputSchedule&) = delete;
  OutputSchedule& operator=(const OutputSchedule&) = delete;

  // Appends to the queue (payload bytes beyond the report's room are dropped) and starts the
  // schedule.
  void queueSubcommand(joycon::Subcommand id, std::span<const uint8_t> payload);
  // Replaces the sequence being played and starts the schedule, unless the new one is empty
  // or a sequence of higher priority is still playing (an equal priority replaces). Returns
  // whether it was taken.
  bool play(std::span<const RumbleFrame> frames, int64_t prio);
  // Whether this very subcommand still waits to be sent, or for its reply.
  bool queued(joycon::Subcommand id, std::span<const uint8_t> payload) const;
  // A subcommand reply (report 0x21) as it came; the one awaited ends its wait.
  void handleReply(std::span<const uint8_t> report);
  // Runs for every subcommand given up after its last attempt.
  void onUnanswered(Unanswered handler) { unanswered_ = std::move(handler); }
  // Any input report at all: the controller is listening.
  void noteInput();
  // A start-up round begins (the caller queues it next): nothing has been heard in it yet, and
  // the subcommands still waiting that await a reply (all of them start-up steps) are dropped,
  // as the round asks for them again.
  void beginRound();

  // While held nothing leaves: subcommands wait and rumble is refused (it would play late).
  // A USB controller is held until its handshake is done.
  void hold() { held_ = true; }
  void release();

  // Cancels the timer and drops the queue and the sequence unsent; no closing frame is owed.
  void clear();
  // Each sends one report at once, outside the ticks (the final report at exit).
  void sendSubcommand(joycon::Subcommand id, std::span<const uint8_t> payload,
                      const RumbleFrame& rumble);
  void sendRumble(const RumbleFrame& rumble);

  bool running() const { return timer_ != nullptr; }
  bool held() const { return held_; }
  // When the last subcommand left (loop seconds), for a reply's round trip.
  double lastSubcommandAt() const { return lastSubAt_; }

 private:
  struct QueuedSubcommand {
    joycon::Subcommand id{};
    std::array<uint8_t, joycon::kSubcommandPayloadMax> payload{};
    std::size_t length = 0;
    int attempts = 0;  // sends so far
    double sentAt = 0;  // loop seconds, of the last send
    std::span<const uint8_t> bytes() const { return std::span(payload.data(), length); }
  };

  void start();
  void armTick(int64_t index);
  double tickTime(int64_t index) const;
  int64_t tickAfter(double now) const;
  void tick();
  bool framesPending() const { return nextFrame_ < frames_.size(); }
  // A subcommand to send, or one whose reply decides at its try's end whether it goes again.
  bool subcommandDue() const { return awaiting_ ? !parked_ : !queue_.empty(); }
  // The earliest time the next subcommand decision falls due: the end of the awaited one's
  // try, else the gap after the last one sent.
  double subcommandTurn() const;
  // Re-arms the timer for a subcommand that may now go sooner than it was armed for.
  void wake();
  bool somethingToSend() const { return framesPending() || rumbling_ || subcommandDue(); }
  // The subcommand of this turn: the awaited one again, or the next in the queue.
  std::optional<QueuedSubcommand> takeSubcommand();
  uint8_t nextPacket();

  EventLoop& loop_;
  HidDevice& device_;
  const Logger log_;
  bool held_ = false;
  uint8_t packet_ = 0;  // its low 4 bits go into every report

  std::deque<QueuedSubcommand> queue_;
  std::optional<QueuedSubcommand> awaiting_;  // sent, its reply not yet in
  bool heard_ = false;   // an input report came since the round began
  bool parked_ = false;  // the awaited one's try ran out unheard: it waits for input
  Unanswered unanswered_;
  double lastSubAt_ = 0;  // loop seconds
  // The sequence being played: frames_[nextFrame_] plays next. Capacity for a full sequence is
  // reserved once, so replacing it never allocates and a tick never frees.
  RumbleSequence frames_;
  std::size_t nextFrame_ = 0;
  int64_t framesPrio_ = 0;  // back to 0 once the sequence has run out
  bool rumbling_ = false;   // the last frame taken was not quiet: a quiet frame is owed

  // Ticks fall on a 15 ms grid from the moment the schedule started; the timer is armed only
  // for the next tick that sends something.
  std::unique_ptr<EventLoop::Handle> timer_;
  double startedAt_ = 0;  // loop seconds
  int64_t armedTick_ = 0;
  // When the last report left (loop seconds): a schedule that went idle and starts again keeps
  // 15 ms from it too.
  double lastSentAt_ = -std::numeric_limits<double>::infinity();
};

}  // namespace quorvel
