#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace quorvel {

// The audio of one recognition: the microphone appends on its thread, the recogniser takes
// it on its own. Closed by the end of audio (what was appended is still decoded) or by a
// cancel (it is not); nothing is appended after either.
class SpeechRequest {
 public:
  enum class Wait { audio, ended, cancelled };

  bool requiresOnDeviceRecognition = false;

  void append(std::span<const int16_t> samples);
  void endAudio();
  void cancel();

  // Blocks until audio is queued or the request is closed. On `audio`, `samples` holds all the
  // audio queued since the last call; `ended` is returned only once the queue is empty.
  Wait waitForAudio(std::vector<int16_t>& samples);

 private:
  enum class Phase { open, ended, cancelled };
  void close(Phase phase);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int16_t> queued_;
  Phase phase_ = Phase::open;
};

}  // namespace quorvel
