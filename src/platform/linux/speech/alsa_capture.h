#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "speech/audio_input.h"

// ALSA's own declaration of its opaque handle, so that this header needs none of ALSA's.
typedef struct _snd_pcm snd_pcm_t;  // NOLINT(bugprone-reserved-identifier)

namespace quorvel::platform {

// The microphone through ALSA: one capture device, 16 kHz mono S16 (ALSA converts whatever
// the device has), buffers of AudioInput::kBufferFrames delivered on a capture thread.
// Opened on every start and closed after every stop, so the device is free between sessions.
// stop() never waits for the capture thread (a blocked read must not stall the main loop):
// the thread closes the device itself, and the next start waits for it.
class AlsaCapture final : public AudioInput {
 public:
  // ALSA's own diagnostics (an unknown device, a broken configuration) go to standard error
  // only when logToStderr is set, and nowhere otherwise: the event text already says why.
  AlsaCapture(std::string device, bool logToStderr);
  ~AlsaCapture() override;
  AlsaCapture(const AlsaCapture&) = delete;
  AlsaCapture& operator=(const AlsaCapture&) = delete;

  StartResult start(BufferHandler onBuffer) override;
  void stop() override;
  bool isRunning() const override { return running_; }

 private:
  void awaitCaptureThread();
  void capture(snd_pcm_t* pcm, const BufferHandler& onBuffer);

  std::string device_;
  bool running_ = false;  // main loop's view
  std::atomic<bool> capturing_{false};
  std::thread thread_;
};

}  // namespace quorvel::platform
