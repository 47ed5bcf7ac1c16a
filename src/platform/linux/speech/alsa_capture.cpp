#include "platform/linux/speech/alsa_capture.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include "channel/diagnostics.h"
#include "loop/thread_name.h"

namespace quorvel::platform {

namespace {

constexpr unsigned kChannels = 1;
constexpr int kAllowResampling = 1;
// Device buffer: long enough to ride out a busy moment, short enough to start promptly.
constexpr unsigned kLatencyMicroseconds = 200'000;
// How often the capture thread looks up from a silent device to see whether it should stop.
constexpr int kWaitMilliseconds = 20;

// ALSA's own account of a failure, which says more than its error code: a diagnostics line
// when they are on, otherwise nowhere.
void libraryMessageToDiagnostics(const char* file, int line, const char* function, int error,
                                 const char* format, ...) {
  if (!diagnostics().on(LogLevel::info)) return;
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  diagnostics().info("speech", [&] {
    return std::string("ALSA ") + file + ":" + std::to_string(line) + " " + function + ": " + text +
           (error != 0 ? std::string(" (") + snd_strerror(error) + ")" : std::string());
  });
}

AudioInput::StartResult failure(const std::string& device, int error) {
  diagnostics().warning("speech", [&] {
    return "capture device " + device + ": " + snd_strerror(error) + " (" + std::to_string(error) +
           ")";
  });
  const bool denied = error == -EACCES || error == -EPERM;
  return {denied ? AudioInput::StartStatus::denied : AudioInput::StartStatus::failed,
          snd_strerror(error)};
}

}  // namespace

AlsaCapture::AlsaCapture(std::string device, bool logToStderr) : device_(std::move(device)) {
  // Process-wide in ALSA; no handler means its default, standard error.
  snd_lib_error_set_handler(logToStderr ? nullptr : libraryMessageToDiagnostics);
}

AlsaCapture::~AlsaCapture() {
  stop();
  awaitCaptureThread();
}

AudioInput::StartResult AlsaCapture::start(BufferHandler onBuffer) {
  stop();
  awaitCaptureThread();  // the device is free again once the last session's thread has closed it
  snd_pcm_t* pcm = nullptr;
  if (const int error =
          snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
      error < 0) {
    return failure(device_, error);
  }
  int error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                 kChannels, kSampleRate, kAllowResampling, kLatencyMicroseconds);
  if (error >= 0) error = snd_pcm_start(pcm);
  if (error < 0) {
    snd_pcm_close(pcm);
    return failure(device_, error);
  }
  diagnostics().info("speech", [&] { return "capture device " + device_ + " started"; });
  running_ = true;
  capturing_ = true;
  thread_ = std::thread([this, pcm, onBuffer = std::move(onBuffer)] { capture(pcm, onBuffer); });
  return {};
}

void AlsaCapture::stop() {
  running_ = false;
  capturing_ = false;
}

void AlsaCapture::awaitCaptureThread() {
  if (thread_.joinable()) thread_.join();
}

void AlsaCapture::capture(snd_pcm_t* pcm, const BufferHandler& onBuffer) {
  nameThisThread("quorvel.audio");
  // Zeroed before every read: some plugins report frames they did not write.
  std::vector<int16_t> buffer(kBufferFrames, 0);
  snd_pcm_uframes_t filled = 0;
  while (capturing_) {
    if (filled == 0) std::fill(buffer.begin(), buffer.end(), 0);
    const auto wanted = static_cast<snd_pcm_uframes_t>(kBufferFrames) - filled;
    const auto got = snd_pcm_readi(pcm, buffer.data() + filled, wanted);
    if (got == -EAGAIN) {
      snd_pcm_wait(pcm, kWaitMilliseconds);
      continue;
    }
    if (got < 0) {
      // An overrun or a suspend is recovered from; anything else means the device is gone.
      if (snd_pcm_recover(pcm, static_cast<int>(got), 1) < 0) break;
      snd_pcm_start(pcm);
      continue;
    }
    filled += static_cast<snd_pcm_uframes_t>(got);
    if (filled == static_cast<snd_pcm_uframes_t>(kBufferFrames) && capturing_) {
      onBuffer(buffer);
      filled = 0;
    }
  }
  snd_pcm_close(pcm);
}

}  // namespace quorvel::platform
