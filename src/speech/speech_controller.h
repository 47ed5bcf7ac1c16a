#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "channel/event_sink.h"
#include "loop/event_loop.h"
#include "loop/liveness.h"
#include "speech/audio_input.h"
#include "speech/speech_permissions.h"
#include "speech/speech_recognizer.h"

namespace quorvel {

// Push-to-talk recognition: start when the user begins to speak, stop when they let go, and
// report "asr" events: "listening", "partial" transcripts, and exactly one "final" for each
// session that reached "listening" (unless a newer start replaces it first).
// Lives on the main loop; platform callbacks only post onto it. `session` numbers the
// sessions so that late callbacks of an abandoned one do nothing.
class SpeechController {
 public:
  // After "asr_stop", the recogniser has this long to deliver its final result.
  static constexpr double kFinalGraceSeconds = 1.2;

  SpeechController(EventLoop& loop, EventSink& events, AudioInput& engine,
                   SpeechRecognizers& recognizers, SpeechPermissions& permissions);
  ~SpeechController();
  SpeechController(const SpeechController&) = delete;
  SpeechController& operator=(const SpeechController&) = delete;

  void start(const std::string& lang, const std::string& target);
  void stop();

 private:
  void ensureSpeechAuth(const std::string& lang, const std::string& target);
  void ensureMicAuth(const std::string& lang, const std::string& target);
  // Runs `granted` at once when permitted, after the user's answer when it must be asked for,
  // and otherwise answers with the error.
  using PermissionRequest = void (SpeechPermissions::*)(SpeechPermissions::Answer);
  void whenPermitted(SpeechPermissions::Status status, PermissionRequest request,
                     const char* deniedError, const std::string& target, EventLoop::Task granted);
  // startTarget is the target of the start being answered, which a refused microphone carries.
  void begin(const std::string& lang, const std::string& startTarget);
  // The rest of begin, once the language's recogniser (or none) is at hand.
  void beginWith(const std::shared_ptr<SpeechRecognizer>& recognizer,
                 const std::string& startTarget);
  // Stopped and waiting for the recogniser's final result.
  bool stopping() const;
  void finish(int64_t endingSession);
  void teardown();
  void handleResult(int64_t resultSession, const std::string& sessionTarget,
                    const std::optional<RecognitionResult>& result, bool failed);
  // Carries work from any thread onto the main loop, where it runs only while the controller
  // exists. Platform callbacks hold one of these and touch nothing else of the controller.
  struct MainLoopPost {
    EventLoop* loop;
    Liveness::Token alive;
    void operator()(EventLoop::Task task) const;
  };
  MainLoopPost mainLoopPost() const { return {&loop_, alive_.token()}; }
  void emitState(const char* state, Json fields, const std::string& eventTarget);
  void emitError(const std::string& error, const std::string& eventTarget);

  EventLoop& loop_;
  EventSink& events_;
  AudioInput& engine_;
  SpeechRecognizers& recognizers_;
  SpeechPermissions& permissions_;

  std::shared_ptr<SpeechRequest> request_;
  std::unique_ptr<RecognitionTask> task_;
  int64_t session_ = 0;
  std::string lastText_;
  bool finished_ = true;
  std::string target_ = "chat";

  // Repeated stops of one session share the first one's timer: the earliest finish wins anyway.
  std::unique_ptr<EventLoop::Handle> graceTimer_;
  int64_t graceSession_ = 0;
  // Numbers the begins, so a model that finishes loading after a newer start does nothing.
  int64_t beginning_ = 0;
  // Continuations hold this weakly; it goes first when the controller is destroyed.
  Liveness alive_;
};

}  // namespace quorvel
