/*
 * Runs speech recognition on one PocketSphinx decoder, owned by a worker thread for the
 * recogniser's whole life. recognize only queues a job and returns a task; runJobs takes jobs in
 * order and decode feeds each request's audio to the decoder, reporting changed partial texts and
 * then a final text or a failure. Handlers are called on the worker thread, so they must pass
 * results on to wherever they are needed.
 */
#include "platform/linux/speech/pocketsphinx_recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "loop/thread_name.h"

namespace quorvel::platform {

namespace {

constexpr const char* kNoLog = "/dev/null";

// Cancelling only marks the request; decode sees it when it next waits for audio, and answers with
// a failure.
class PocketSphinxTask final : public RecognitionTask {
 public:
  PocketSphinxTask(std::shared_ptr<PocketSphinxRecognizer> recognizer,
                   std::shared_ptr<SpeechRequest> request)
      : recognizer_(std::move(recognizer)), request_(std::move(request)) {}
  void cancel() override { request_->cancel(); }

 private:
  std::shared_ptr<PocketSphinxRecognizer> recognizer_;  // lives as long as its task
  std::shared_ptr<SpeechRequest> request_;
};

// The decoder returns null while it has no hypothesis, which becomes empty text here.
std::string hypothesis(ps_decoder_t* decoder) {
  int32 score = 0;
  const char* text = ps_get_hyp(decoder, &score);
  return text ? text : "";
}

}  // namespace

struct PocketSphinxRecognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  // Either pointer may be null, as load can give up after the configuration or after the decoder
  // failed.
  ~Decoder() {
    if (decoder) ps_free(decoder);
    if (config) cmd_ln_free_r(config);
  }
};

void PocketSphinxRecognizer::routeLogging(bool toStderr) {
  err_set_logfp(toStderr ? stderr : nullptr);
}

std::shared_ptr<PocketSphinxRecognizer> PocketSphinxRecognizer::load(const PocketSphinxModel& model,
                                                                     bool logToStderr) {
  auto decoder = std::make_unique<Decoder>();
  const auto acoustic = model.acousticModel.string();
  const auto language = model.languageModel.string();
  const auto dictionary = model.dictionary.string();
  if (logToStderr) {
    decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm",
                                  language.c_str(), "-dict", dictionary.c_str(), nullptr);
  } else {
    // The extra "-logfn" sends the decoder's log to the null device; with logging on it is left
    // out.
    decoder->config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", language.c_str(),
                    "-dict", dictionary.c_str(), "-logfn", kNoLog, nullptr);
  }
  if (!decoder->config) return nullptr;
  decoder->decoder = ps_init(decoder->config);
  if (!decoder->decoder) return nullptr;
  // The constructor is private, out of reach of std::make_shared.
  return std::shared_ptr<PocketSphinxRecognizer>(new PocketSphinxRecognizer(std::move(decoder)));
}

// The thread starts inside the initialiser list and uses the mutex, queue and flags at once, so
// worker_ must stay the last member declared.
PocketSphinxRecognizer::PocketSphinxRecognizer(std::unique_ptr<Decoder> decoder)
    : decoder_(std::move(decoder)), worker_([this] { runJobs(); }) {}

// Cancels the request being decoded so that decode returns and the join can finish. Jobs still
// queued are dropped without a call to their handlers. The last reference must not be released on
// the worker thread, which cannot join itself.
PocketSphinxRecognizer::~PocketSphinxRecognizer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (decoding_) decoding_->cancel();
  }
  jobsChanged_.notify_all();
  worker_.join();
}

std::unique_ptr<RecognitionTask> PocketSphinxRecognizer::recognize(
    std::shared_ptr<SpeechRequest> request, ResultHandler onResult) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{request, std::move(onResult)});
  }
  jobsChanged_.notify_one();
  return std::make_unique<PocketSphinxTask>(shared_from_this(), std::move(request));
}

void PocketSphinxRecognizer::runJobs() {
  nameThisThread("quorvel.asr");
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      jobsChanged_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Tested before the queue is touched, so shutdown wins over waiting jobs.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Set under the same lock that took the job, so the destructor sees the job either still
      // queued or here to be cancelled.
      decoding_ = job.request;
    }
    decode(job);
    std::lock_guard lock(mutex_);
    decoding_.reset();
  }
}

// Each utterance started is also ended, on failure too, because the same decoder serves the next
// job.
void PocketSphinxRecognizer::decode(const Job& job) {
  ps_decoder_t* const decoder = decoder_->decoder;
  const auto fail = [&] {
    ps_end_utt(decoder);
    job.onResult(std::nullopt, true);
  };
  if (ps_start_utt(decoder) < 0) {
    job.onResult(std::nullopt, true);
    return;
  }
  std::string reported;
  std::vector<int16_t> samples;
  for (;;) {
    const auto wait = job.request->waitForAudio(samples);
    if (wait == SpeechRequest::Wait::cancelled) return fail();
    if (wait == SpeechRequest::Wait::ended) break;
    if (ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE) < 0) return fail();
    // Audio often leaves the text unchanged; only a new, non-empty text is reported.
    if (auto partial = hypothesis(decoder); !partial.empty() && partial != reported) {
      reported = partial;
      job.onResult(RecognitionResult{std::move(partial), false}, false);
    }
  }
  if (ps_end_utt(decoder) < 0) {
    job.onResult(std::nullopt, true);
    return;
  }
  // Read after the utterance has ended, when the decoder has finished its search. It may be empty,
  // and is still reported as final.
  job.onResult(RecognitionResult{hypothesis(decoder), true}, false);
}

}  // namespace quorvel::platform
