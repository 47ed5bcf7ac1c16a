#pragma once

#include <cstdint>
#include <map>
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
// session that reached "listening" (unless a newer start replaces it while it still listens).
// Every event of a session carries the target of the start that began it.
// Lives on the main loop; platform callbacks only post onto it. Each start that gets as far as
// choosing a recogniser takes a new session number at once, so late callbacks of a session that
// was replaced, or has ended, find no session of theirs and do nothing.
// A stopped session keeps its recognition until the recogniser's final result (or the grace)
// while a newer session already listens: a hand that presses again at once loses neither.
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
  // A session that reached "listening": fed by the microphone until its stop, then waiting for
  // the recogniser's final result with the grace timer armed.
  struct Session {
    std::string target;
    std::string lastText;
    std::shared_ptr<SpeechRequest> request;
    std::unique_ptr<RecognitionTask> task;
    std::unique_ptr<EventLoop::Handle> graceTimer;
  };
  // A start whose language's model is still loading.
  struct Loading {
    int64_t session;
    std::string target;
  };

  void ensureSpeechAuth(const std::string& lang, const std::string& target);
  void ensureMicAuth(const std::string& lang, const std::string& target);
  // Runs `granted` at once when permitted, after the user's answer when it must be asked for,
  // and otherwise answers with the error.
  using PermissionRequest = void (SpeechPermissions::*)(SpeechPermissions::Answer);
  void whenPermitted(SpeechPermissions::Status status, PermissionRequest request,
                     const char* deniedError, const std::string& target, EventLoop::Task granted);
  void begin(const std::string& lang, const std::string& target);
  // The rest of begin, once the language's recogniser (or none) is at hand.
  void beginWith(int64_t number, const std::shared_ptr<SpeechRecognizer>& recognizer,
                 const std::string& target);
  // Ends the session that listens, or the start that waits for its model, without a word.
  void abandonCurrent();
  void finish(int64_t number);
  void handleResult(int64_t number, const std::optional<RecognitionResult>& result, bool failed);
  void endSession(std::map<int64_t, Session>::iterator session);
  // Carries work from any thread onto the main loop, where it runs only while the controller
  // exists. Platform callbacks hold one of these and touch nothing else of the controller.
  struct MainLoopPost {
    EventLoop* loop;
    Liveness::Token alive;
    void operator()(EventLoop::Task task) const;
  };
  MainLoopPost mainLoopPost() const { return {&loop_, alive_.token()}; }
  // The event, and its diagnostics line naming the session whose event it is (none for a start
  // refused before it became one).
  void emitState(std::optional<int64_t> session, const Json& event);
  void emitError(std::optional<int64_t> session, const std::string& error,
                 const std::string& eventTarget);

  EventLoop& loop_;
  EventSink& events_;
  AudioInput& engine_;
  SpeechRecognizers& recognizers_;
  SpeechPermissions& permissions_;

  // The number of the latest session; moves on with every begin.
  int64_t session_ = 0;
  // The sessions not yet ended: at most one listening (current_), any number stopped.
  std::map<int64_t, Session> sessions_;
  std::optional<int64_t> current_;
  std::optional<Loading> loading_;
  // Continuations hold this weakly; it goes first when the controller is destroyed.
  Liveness alive_;
};

}  // namespace quorvel
