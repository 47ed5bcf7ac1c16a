#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace quorvel {

// The microphone: 16 kHz mono signed 16-bit samples, delivered in buffers of
// kBufferFrames on the input's own audio thread while it runs.
class AudioInput {
 public:
  static constexpr int kSampleRate = 16000;   // Hz
  static constexpr int kBufferFrames = 1024;  // samples per buffer (64 ms)

  using BufferHandler = std::function<void(std::span<const int16_t> samples)>;

  enum class StartStatus { started, denied, failed };
  struct StartResult {
    StartStatus status = StartStatus::started;
    std::string description;  // the platform's text for a failure
  };

  virtual ~AudioInput() = default;
  // Starts capture, handing every buffer to onBuffer on the audio thread. A capture device the
  // user may not open is `denied`; any other failure to open or start is `failed`.
  virtual StartResult start(BufferHandler onBuffer) = 0;
  // Stops capture without waiting for the audio thread: a buffer already being captured may
  // still reach onBuffer after it returns, none after that. Harmless when stopped.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

}  // namespace quorvel
