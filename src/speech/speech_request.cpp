/*
 * Passes audio between threads through a locked queue: append adds samples and wakes the consumer,
 * which takes the whole queue at once or learns that the request was closed.
 */
#include "speech/speech_request.h"

namespace quorvel {

void SpeechRequest::append(std::span<const int16_t> samples) {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::open) return;
    queued_.insert(queued_.end(), samples.begin(), samples.end());
  }
  changed_.notify_one();
}

void SpeechRequest::endAudio() { close(Phase::ended); }

void SpeechRequest::cancel() { close(Phase::cancelled); }

void SpeechRequest::close(Phase phase) {
  {
    std::lock_guard lock(mutex_);
    // Cancellation is final: a later endAudio must not turn it into an ordinary end.
    if (phase_ == Phase::cancelled) return;
    phase_ = phase;
    if (phase == Phase::cancelled) queued_.clear();
  }
  changed_.notify_all();
}

SpeechRequest::Wait SpeechRequest::waitForAudio(std::vector<int16_t>& samples) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !queued_.empty() || phase_ != Phase::open; });
  if (phase_ == Phase::cancelled) return Wait::cancelled;
  if (queued_.empty()) return Wait::ended;
  samples.clear();
  // The queue inherits the caller's emptied buffer, so its capacity is reused.
  samples.swap(queued_);
  return Wait::audio;
}

}  // namespace quorvel
