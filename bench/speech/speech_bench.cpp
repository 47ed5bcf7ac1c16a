// The recogniser's real-time factor on synthesised speech, and the time the bridge takes from
// "asr_stop" to "final" when the audio arrives at a microphone's pace.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/linux/speech/pocketsphinx_models.h"
#include "speech_rig.h"
#include "support/bridge_process.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;
constexpr auto kDecodeLimit = std::chrono::seconds(30);
constexpr auto kEventLimit = std::chrono::seconds(10);

const std::vector<int16_t>& helloWorld() {
  static const auto speech = [] {
    test::ScratchFolder scratch("bench-speech");
    return test::synthesiseSpeech("hello world", scratch.path());
  }();
  return speech;
}

// Decodes the whole utterance at once; the counter "rtf" is decoding time over audio time.
void BM_RecognizerRealTimeFactor(benchmark::State& state) {
  const auto& speech = helloWorld();
  platform::PocketSphinxModels models(platform::PocketSphinxModels::installedSettings());
  const auto recognizer = test::recognizerFor(models, "en-US");
  if (speech.empty() || !recognizer) return state.SkipWithError("no speech or no English model");

  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    auto request = std::make_shared<SpeechRequest>();
    request->append(speech);
    request->endAudio();
    const auto task =
        recognizer->recognize(request, [&](std::optional<RecognitionResult> result, bool failed) {
          if (!failed && !(result && result->isFinal)) return;
          std::lock_guard lock(mutex);
          done = true;
          ended.notify_all();
        });
    std::unique_lock lock(mutex);
    if (!ended.wait_for(lock, kDecodeLimit, [&] { return done; }))
      return state.SkipWithError("no final");
  }
  const double audioSeconds = static_cast<double>(speech.size()) / test::kSpeechSampleRate;
  state.counters["rtf"] =
      benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecognizerRealTimeFactor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The real bridge, capturing the utterance through ALSA from a paced FIFO: "asr_stop" is sent
// once the phrase has been played, and the time until "final" is read back is measured.
void BM_AsrStopToFinal(benchmark::State& state) {
  const auto& speech = helloWorld();
  if (speech.empty()) return state.SkipWithError("espeak-ng and sox are needed");
  for (auto _ : state) {
    test::ScratchFolder scratch("bench-asr");
    const auto fifo = scratch.path() / "microphone";
    const auto config = scratch.path() / "asound.conf";
    test::writeFileCaptureConfig(config, "!default", fifo);
    test::FifoPacer microphone(fifo, speech);
    test::BridgeProcess::Options options;
    options.env = {{"ALSA_CONFIG_PATH", config.string()}, {"QUORVEL_BRIDGE_NO_JOY", "1"}};
    options.unsetEnv = {"QUORVEL_BRIDGE_AUDIO_DEVICE"};
    test::BridgeProcess bridge(options);
    bridge.send({{"cmd", "asr_start"}, {"lang", "en-US"}});
    const auto listening = bridge.waitFor("asr", kEventLimit);
    if (!listening || listening->value("state", "") != "listening")
      return state.SkipWithError("not listening");
    if (!microphone.waitUntilPlayed(kDecodeLimit)) return state.SkipWithError("speech not played");

    const auto stopped = Clock::now();
    bridge.send({{"cmd", "asr_stop"}});
    std::optional<nlohmann::json> event;
    while ((event = bridge.waitFor("asr", kEventLimit)) && event->value("state", "") != "final") {
    }
    if (!event) return state.SkipWithError("no final");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - stopped).count());
    state.SetLabel(event->value("text", ""));
  }
}
BENCHMARK(BM_AsrStopToFinal)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
