/*
 * Turns a phrase into samples, feeds them to a capture device that reads a file, and fetches the
 * recogniser that is to hear them. synthesiseSpeech() goes by way of espeak-ng and sox, FifoPacer
 * writes samples into a FIFO from its own thread, and writeFileCaptureConfig() makes an ALSA PCM
 * capture from a given path. The write position belongs to the pacer thread alone; the other side
 * deals with that thread through two atomic flags, one that stops it and one that tells the audio
 * has gone out.
 */
#include "speech_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <future>
#include <iterator>
#include <random>

#include "support/process/child_process.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The pacing that a file capture device needs: writes of 4096 frames (256 ms), the first two at
// once, then one per chunk's duration, so the FIFO stays a chunk or two ahead of the reader.
constexpr std::size_t kChunkFrames = 4096;
constexpr std::size_t kChunksAhead = 2;
constexpr auto kChunkDuration = std::chrono::milliseconds(kChunkFrames * 1000 / kSpeechSampleRate);
// Paces both polls: the pacer's for a reader and waitUntilPlayed()'s for the end of the audio.
constexpr auto kReaderPoll = std::chrono::milliseconds(10);

constexpr const char* kSpeechRate = "175";  // words per minute; the rate the model recognises
// In seconds, for sox's pad effect: at 16 kHz, 8000 samples of silence before the phrase and 16000
// after.
constexpr const char* kLeadingSilence = "0.5";
constexpr const char* kTrailingSilence = "1.0";

}  // namespace

std::shared_ptr<SpeechRecognizer> recognizerFor(SpeechRecognizers& recognizers,
                                                const std::string& lang,
                                                std::chrono::seconds limit) {
  // Shared with the callback, which may run after the wait below has timed out and this call has
  // returned.
  auto loaded = std::make_shared<std::promise<std::shared_ptr<SpeechRecognizer>>>();
  auto later = loaded->get_future();
  auto found =
      recognizers.forLanguage(lang, [loaded](std::shared_ptr<SpeechRecognizer> recognizer) {
        loaded->set_value(std::move(recognizer));
      });
  if (!found.loading) return found.recognizer;
  if (later.wait_for(limit) != std::future_status::ready) return nullptr;
  return later.get();
}

ScratchFolder::ScratchFolder(const std::string& purpose) {
  std::random_device random;
  path_ = fs::temp_directory_path() / ("quorvel-" + purpose + "-" + std::to_string(::getpid()) +
                                       "-" + std::to_string(random()));
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::vector<int16_t> synthesiseSpeech(const std::string& phrase, const fs::path& scratch) {
  const auto wav = (scratch / "speech.wav").string();
  const auto raw = (scratch / "speech.raw").string();
  if (!runAndRead({"espeak-ng", "-v", "en-us", "-s", kSpeechRate, "-w", wav, phrase})) return {};
  if (!runAndRead({"sox", "-R", wav, "-r", std::to_string(kSpeechSampleRate), "-c", "1", "-b", "16",
                   "-e", "signed-integer", "-t", "raw", raw, "pad", kLeadingSilence,
                   kTrailingSilence})) {
    return {};
  }
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  // Whole samples only: an odd last byte is dropped, so 5 bytes give 2 samples.
  std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
  std::copy_n(bytes.data(), samples.size() * sizeof(int16_t),
              reinterpret_cast<char*>(samples.data()));
  return samples;
}

void writeFileCaptureConfig(const fs::path& config, const std::string& pcmName,
                            const fs::path& infile) {
  // The slave is written inline: "null" is defined only by the stock configuration.
  std::ofstream(config) << "pcm." << pcmName << " {\n"
                        << "  type file\n"
                        << "  slave.pcm { type null }\n"
                        << "  file \"/dev/null\"\n"
                        << "  infile \"" << infile.string() << "\"\n"
                        << "  format \"raw\"\n"
                        << "}\n";
}

FifoPacer::FifoPacer(fs::path fifo, std::vector<int16_t> audio, std::chrono::seconds limit)
    : fifo_(std::move(fifo)), audio_(std::move(audio)), until_(Clock::now() + limit) {
  ::mkfifo(fifo_.c_str(), 0600);
  // A reader that closes mid-write must give EPIPE here, not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  // Started last, because run() uses the other members and opens the FIFO straight away.
  thread_ = std::thread([this] { run(); });
}

FifoPacer::~FifoPacer() {
  stopping_ = true;
  thread_.join();
}

bool FifoPacer::waitUntilPlayed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!played_ && Clock::now() < deadline) std::this_thread::sleep_for(kReaderPoll);
  return played_;
}

void FifoPacer::run() {
  while (!stopping_ && Clock::now() < until_) {
    // Non-blocking open so that waiting for a reader stays interruptible.
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // With no reader the open fails at once instead of blocking, so the stop flag and the limit
    // are looked at every 10 ms.
    if (fd < 0) {
      std::this_thread::sleep_for(kReaderPoll);
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Each reader starts a fresh schedule: two chunks at once, the third at 256 ms, the fourth at
    // 512 ms. Adding to `next`, not to the current time, keeps the time spent writing from slowing
    // the pace.
    auto next = Clock::now();
    std::size_t sent = 0;
    while (!stopping_ && Clock::now() < until_ && writeChunk(fd)) {
      if (++sent >= kChunksAhead) {
        next += kChunkDuration;
        std::this_thread::sleep_until(next);
      }
    }
    ::close(fd);
  }
}

bool FifoPacer::writeChunk(int fd) {
  std::vector<int16_t> chunk(kChunkFrames, 0);
  if (written_ < audio_.size()) {
    const auto count = std::min(kChunkFrames, audio_.size() - written_);
    std::copy_n(audio_.begin() + static_cast<std::ptrdiff_t>(written_), count, chunk.begin());
  }
  const auto* bytes = reinterpret_cast<const char*>(chunk.data());
  std::size_t left = chunk.size() * sizeof(int16_t);
  while (left > 0) {
    const auto n = ::write(fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the reader has gone
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  // Moves on only after a whole chunk, so one cut short by a closing reader is sent again from its
  // start.
  written_ += kChunkFrames;
  // With 5000 samples, the second chunk ends in silence and leaves written_ at 8192, short of
  // 9096; the third, all silence, brings it to 12288 and sets the flag.
  if (written_ >= audio_.size() + kChunkFrames) played_ = true;
  return true;
}

}  // namespace quorvel::test
