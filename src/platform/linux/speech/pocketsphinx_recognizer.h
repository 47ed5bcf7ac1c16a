#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/speech/pocketsphinx_models.h"
#include "speech/speech_recognizer.h"

namespace quorvel::platform {

// One loaded PocketSphinx model with its own decoding thread. Recognitions run one after the
// other on that thread, each fed by its request's queue; the model stays loaded for the next.
class PocketSphinxRecognizer final : public SpeechRecognizer,
                                     public std::enable_shared_from_this<PocketSphinxRecognizer> {
 public:
  // Sends the decoder's own log to standard error, or nowhere: never to standard output,
  // which carries the event lines.
  static void routeLogging(bool toStderr);
  // Nothing when the model cannot be loaded.
  static std::shared_ptr<PocketSphinxRecognizer> load(const PocketSphinxModel& model,
                                                      bool logToStderr);

  ~PocketSphinxRecognizer() override;

  bool isAvailable() const override { return true; }
  bool supportsOnDeviceRecognition() const override { return true; }
  std::unique_ptr<RecognitionTask> recognize(std::shared_ptr<SpeechRequest> request,
                                             ResultHandler onResult) override;

 private:
  struct Decoder;
  struct Job {
    std::shared_ptr<SpeechRequest> request;
    ResultHandler onResult;
  };

  explicit PocketSphinxRecognizer(std::unique_ptr<Decoder> decoder);
  void runJobs();
  void decode(const Job& job);

  std::unique_ptr<Decoder> decoder_;
  std::mutex mutex_;
  std::condition_variable jobsChanged_;
  std::deque<Job> jobs_;
  std::shared_ptr<SpeechRequest> decoding_;  // the request on the thread now, for shutdown
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace quorvel::platform
