#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "speech/speech_recognizer.h"

// What a speech test needs to hear real speech on a machine without a sound card: speech
// synthesised at test time, an ALSA configuration whose capture device reads a file, and a
// writer that feeds that file (a FIFO) at the pace of a microphone.
namespace quorvel::test {

inline constexpr int kSpeechSampleRate = 16000;

// The recogniser for a language, waiting at most `limit` for its model to load; none when
// the language has none or its model fails to load.
std::shared_ptr<SpeechRecognizer> recognizerFor(
    SpeechRecognizers& recognizers, const std::string& lang,
    std::chrono::seconds limit = std::chrono::seconds(30));

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& purpose);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The phrase spoken by espeak-ng's US English voice, as 16 kHz mono 16-bit samples with
// silence before and after (the recogniser needs both). Empty when the tools are missing.
std::vector<int16_t> synthesiseSpeech(const std::string& phrase,
                                      const std::filesystem::path& scratch);

// An ALSA configuration (for ALSA_CONFIG_PATH) defining one PCM, `pcmName`, that captures
// raw audio from `infile`. Use "!default" to replace the default device.
void writeFileCaptureConfig(const std::filesystem::path& config, const std::string& pcmName,
                            const std::filesystem::path& infile);

// Plays audio into a FIFO the way a microphone delivers it: in real time, a little ahead of
// the reader, then silence. A reader that closes and another that opens later carry on from
// where the first stopped. Stops at destruction or after `limit`, whichever comes first.
class FifoPacer {
 public:
  FifoPacer(std::filesystem::path fifo, std::vector<int16_t> audio,
            std::chrono::seconds limit = std::chrono::seconds(30));
  ~FifoPacer();
  FifoPacer(const FifoPacer&) = delete;
  FifoPacer& operator=(const FifoPacer&) = delete;

  // True once every sample of `audio`, and one more chunk after it, has been written; waits at
  // most `timeout`.
  bool waitUntilPlayed(std::chrono::milliseconds timeout);

 private:
  void run();
  bool writeChunk(int fd);

  std::filesystem::path fifo_;
  std::vector<int16_t> audio_;
  std::chrono::steady_clock::time_point until_;
  std::size_t written_ = 0;  // samples of audio_ and silence, on the pacer thread
  std::atomic<bool> played_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quorvel::test
