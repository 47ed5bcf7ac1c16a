#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "speech/speech_request.h"

namespace quorvel {

struct RecognitionResult {
  std::string text;  // the best transcript so far
  bool isFinal = false;
};

// One running recognition. Cancelling it ends it without a final result.
class RecognitionTask {
 public:
  virtual ~RecognitionTask() = default;
  virtual void cancel() = 0;
};

// A recogniser for one language, kept between sessions.
class SpeechRecognizer {
 public:
  // Called any number of times, on the recogniser's own thread, with a result, a failure, or
  // both. A cancelled task reports one failure.
  using ResultHandler = std::function<void(std::optional<RecognitionResult> result, bool failed)>;

  virtual ~SpeechRecognizer() = default;
  virtual bool isAvailable() const = 0;
  virtual bool supportsOnDeviceRecognition() const = 0;
  // Streams the request's audio: partial results as the transcript changes, then one final
  // result once the audio has ended.
  virtual std::unique_ptr<RecognitionTask> recognize(std::shared_ptr<SpeechRequest> request,
                                                     ResultHandler onResult) = 0;
};

// Where recognisers come from: one per language identifier, or none for a language without one.
class SpeechRecognizers {
 public:
  // What forLanguage can say at once: the recogniser, none for this language, or that its
  // model is being loaded.
  struct Found {
    std::shared_ptr<SpeechRecognizer> recognizer;
    bool loading = false;
  };
  // Called once, on any thread, with the recogniser or none when the model failed to load.
  using Loaded = std::function<void(std::shared_ptr<SpeechRecognizer> recognizer)>;

  virtual ~SpeechRecognizers() = default;
  // A model that takes time to load is loaded elsewhere: this call answers `loading` and the
  // recogniser goes to `whenLoaded` later. Otherwise `whenLoaded` is never called.
  virtual Found forLanguage(const std::string& lang, Loaded whenLoaded) = 0;
};

}  // namespace quorvel
