#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "speech/audio_input.h"
#include "speech/speech_permissions.h"
#include "speech/speech_recognizer.h"

namespace quorvel::test {

// A microphone whose next start result the test chooses; the tap it was given is kept so the
// test can play audio into it.
class FakeAudioInput final : public AudioInput {
 public:
  StartResult nextStart;
  BufferHandler tap;
  bool running = false;
  int starts = 0;  // attempts, whatever their result

  StartResult start(BufferHandler onBuffer) override {
    ++starts;
    if (nextStart.status != StartStatus::started) return nextStart;
    tap = std::move(onBuffer);
    running = true;
    return {};
  }
  void stop() override {
    running = false;
    tap = nullptr;
  }
  bool isRunning() const override { return running; }
};

// Keeps every recognition it was asked for; the test delivers their results.
class FakeRecognizer final : public SpeechRecognizer {
 public:
  struct Recognition {
    std::shared_ptr<SpeechRequest> request;
    ResultHandler onResult;
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);

    void partial(const std::string& text) const { onResult(RecognitionResult{text, false}, false); }
    void final(const std::string& text) const { onResult(RecognitionResult{text, true}, false); }
    void failure() const { onResult(std::nullopt, true); }
  };

  bool available = true;
  bool onDevice = true;
  std::vector<Recognition> recognitions;

  bool isAvailable() const override { return available; }
  bool supportsOnDeviceRecognition() const override { return onDevice; }
  std::unique_ptr<RecognitionTask> recognize(std::shared_ptr<SpeechRequest> request,
                                             ResultHandler onResult) override {
    recognitions.push_back({std::move(request), std::move(onResult)});
    return std::make_unique<Task>(recognitions.back().cancelled);
  }

 private:
  class Task final : public RecognitionTask {
   public:
    explicit Task(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() override { *cancelled_ = true; }

   private:
    std::shared_ptr<bool> cancelled_;
  };
};

// Languages the test has installed; every other language has no recogniser. With `loading`
// on, every answer waits in `loads` until the test completes it; a language in `slow` waits
// there until its model has loaded once.
class FakeRecognizers final : public SpeechRecognizers {
 public:
  struct Load {
    std::string lang;
    Loaded whenLoaded;
  };

  std::map<std::string, std::shared_ptr<FakeRecognizer>> installed;
  std::vector<std::string> asked;
  bool loading = false;
  std::set<std::string> slow;
  std::vector<Load> loads;

  std::shared_ptr<FakeRecognizer> install(const std::string& lang) {
    return installed[lang] = std::make_shared<FakeRecognizer>();
  }
  Found forLanguage(const std::string& lang, Loaded whenLoaded) override {
    asked.push_back(lang);
    if (loading || slow.contains(lang)) {
      loads.push_back({lang, std::move(whenLoaded)});
      return {nullptr, true};
    }
    return {find(lang)};
  }
  // Off: loads finish on the test's thread, for tests that run thousands of them.
  bool loadsOnOwnThread = true;
  // Finishes a load on a thread of its own, as a loading thread would: with the installed
  // recogniser, or with none as a model that failed to load.
  void completeLoad(std::size_t index, bool fails = false) {
    const auto& load = loads.at(index);
    auto recognizer = fails ? nullptr : find(load.lang);
    if (recognizer) slow.erase(load.lang);
    if (!loadsOnOwnThread) return load.whenLoaded(recognizer);
    std::thread([&load, recognizer] { load.whenLoaded(recognizer); }).join();
  }

 private:
  std::shared_ptr<SpeechRecognizer> find(const std::string& lang) const {
    const auto found = installed.find(lang);
    return found == installed.end() ? nullptr : found->second;
  }
};

// Both permissions granted unless the test says otherwise; outstanding requests are kept
// for the test to answer.
class FakePermissions final : public SpeechPermissions {
 public:
  Status speech = Status::authorized;
  Status microphone = Status::authorized;
  Answer speechAnswer;
  Answer microphoneAnswer;

  Status speechStatus() const override { return speech; }
  void requestSpeech(Answer answer) override { speechAnswer = std::move(answer); }
  Status microphoneStatus() const override { return microphone; }
  void requestMicrophone(Answer answer) override { microphoneAnswer = std::move(answer); }
};

}  // namespace quorvel::test
