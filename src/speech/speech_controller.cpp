/*
 * Turns a start and a stop into one recognition session and its events. A start passes the speech
 * permission, then the microphone permission, then the choice of recogniser, and only then opens
 * the microphone; either permission or the model may make it wait. Results come back as tasks on
 * the main loop and find their session by number in a map, so an ended session's results fall
 * away. A stop closes the audio, and the final result, a failure or the grace timer ends the
 * session, whichever comes first.
 */
#include "speech/speech_controller.h"

#include <utility>

#include "channel/diagnostics.h"
#include "loop/loop_affinity.h"
#include "speech/speech_events.h"

namespace quorvel {

namespace {

constexpr const char* kSpeechDenied = "speech_denied";
// Sent from two places: a refused permission, where no session number exists yet, and a capture
// device that reports `denied`, where one does.
constexpr const char* kMicDenied = "mic_denied";
constexpr const char* kRecognizerUnavailable = "recognizer_unavailable";
// The platform's own text follows, so a failure described as "device busy" is sent as
// "audio_engine: device busy".
constexpr const char* kAudioEnginePrefix = "audio_engine: ";
// A start refused for want of a permission never became a numbered session.
constexpr std::optional<int64_t> kNoSession;

}  // namespace

SpeechController::SpeechController(EventLoop& loop, EventSink& events, AudioInput& engine,
                                   SpeechRecognizers& recognizers, SpeechPermissions& permissions)
    : loop_(loop),
      events_(events),
      engine_(engine),
      recognizers_(recognizers),
      permissions_(permissions) {}

// Ending liveness first keeps tasks already posted from running against a controller that is going
// away. endSession erases what it is given, so the loop takes the first session until none is
// left; no final event is sent for them.
SpeechController::~SpeechController() {
  alive_.end();
  loading_.reset();
  while (!sessions_.empty()) endSession(sessions_.begin());
}

void SpeechController::start(const std::string& lang, const std::string& target) {
  QUORVEL_ON_LOOP(loop_);
  diagnostics().info("speech", [&] {
    return "session asked for: language " + quotedText(lang) + ", target " + quotedText(target);
  });
  ensureSpeechAuth(lang, target);
}

void SpeechController::ensureSpeechAuth(const std::string& lang, const std::string& target) {
  whenPermitted(permissions_.speechStatus(), &SpeechPermissions::requestSpeech, kSpeechDenied,
                target, [this, lang, target] { ensureMicAuth(lang, target); });
}

void SpeechController::ensureMicAuth(const std::string& lang, const std::string& target) {
  whenPermitted(permissions_.microphoneStatus(), &SpeechPermissions::requestMicrophone, kMicDenied,
                target, [this, lang, target] { begin(lang, target); });
}

// The request is a member pointer so that both permissions share this switch. `granted` may run
// before this returns or much later, so it has to own copies of whatever it uses.
void SpeechController::whenPermitted(SpeechPermissions::Status status, PermissionRequest request,
                                     const char* deniedError, const std::string& target,
                                     EventLoop::Task granted) {
  switch (status) {
    case SpeechPermissions::Status::authorized:
      granted();
      return;
    case SpeechPermissions::Status::notDetermined:
      // The answer comes on any thread; it is acted on back on the main loop.
      (permissions_.*request)([this, post = mainLoopPost(), deniedError, target,
                               granted = std::move(granted)](bool yes) {
        post([this, deniedError, target, granted, yes] {
          if (yes) {
            granted();
          } else {
            emitError(kNoSession, deniedError, target);
          }
        });
      });
      return;
    case SpeechPermissions::Status::denied:
      emitError(kNoSession, deniedError, target);
      return;
  }
}

// The listening session ends before the recogniser is known, so a start that then fails has still
// replaced it. This also stops the engine before beginWith starts it again. Sessions already
// stopped are left to deliver their final result.
void SpeechController::begin(const std::string& lang, const std::string& target) {
  abandonCurrent();
  const auto number = ++session_;

  // A model still loading keeps the main loop free; listening begins once it is ready, unless
  // a newer start or a stop has come meanwhile.
  auto found = recognizers_.forLanguage(lang, [this, post = mainLoopPost(), number, target](
                                                  std::shared_ptr<SpeechRecognizer> recognizer) {
    post([this, number, target, recognizer = std::move(recognizer)] {
      // If session 3 is loading and a new start makes it 4, the callback for 3 finds 4 here and
      // returns. After a stop it finds nothing.
      if (!loading_ || loading_->session != number) return;
      loading_.reset();
      beginWith(number, recognizer, target);
    });
  });
  if (found.loading) {
    diagnostics().info("speech", [&] { return "waiting for the model of " + lang + " to load"; });
    // The loading thread may answer before this line runs, but its task needs the main loop, which
    // is busy here until loading_ is set.
    loading_ = Loading{number, target};
    return;
  }
  beginWith(number, found.recognizer, target);
}

void SpeechController::beginWith(int64_t number,
                                 const std::shared_ptr<SpeechRecognizer>& recognizer,
                                 const std::string& target) {
  if (!recognizer || !recognizer->isAvailable()) {
    emitError(number, kRecognizerUnavailable, target);
    return;
  }

  // Shared by the tap, the session and the recogniser, so a buffer that arrives late still has a
  // live request to append to.
  auto request = std::make_shared<SpeechRequest>();
  request->requiresOnDeviceRecognition = recognizer->supportsOnDeviceRecognition();

  // The tap feeds this session's request only.
  const auto started =
      engine_.start([request](std::span<const int16_t> samples) { request->append(samples); });
  if (started.status == AudioInput::StartStatus::denied) {
    emitError(number, kMicDenied, target);
    return;
  }
  if (started.status == AudioInput::StartStatus::failed) {
    emitError(number, kAudioEnginePrefix + started.description, target);
    return;
  }

  auto& session = sessions_[number];
  session.target = target;
  session.request = request;
  current_ = number;
  // A recogniser still busy with a stopped session queues this request's audio meanwhile.
  session.task = recognizer->recognize(
      request,
      [post = mainLoopPost(), this, number](std::optional<RecognitionResult> result, bool failed) {
        post([this, number, result = std::move(result), failed] {
          handleResult(number, result, failed);
        });
      });

  emitState(number, asrListeningEvent(target, request->requiresOnDeviceRecognition));
}

void SpeechController::handleResult(int64_t number, const std::optional<RecognitionResult>& result,
                                    bool failed) {
  // One call may carry both a partial result and a failure: the text is stored and sent as a
  // partial, then sent again as the final. A failure alone finishes with the last text heard, or
  // an empty one, and sends no error event.
  QUORVEL_ON_LOOP(loop_);
  const auto session = sessions_.find(number);
  if (session == sessions_.end()) return;
  if (result) {
    session->second.lastText = result->text;
    if (result->isFinal) {
      finish(number);
      return;
    }
    emitState(number, asrPartialEvent(session->second.target, result->text));
  }
  if (failed) finish(number);
}

void SpeechController::stop() {
  QUORVEL_ON_LOOP(loop_);
  if (loading_) {
    // Let go before the model was ready: the microphone never opens for this press.
    const auto [number, target] = std::move(*loading_);
    loading_.reset();
    emitState(number, asrFinalEvent(target, ""));
    return;
  }
  if (!current_) return;
  const auto number = *current_;
  current_.reset();
  engine_.stop();
  auto& session = sessions_.at(number);
  session.request->endAudio();
  // With a final result after 0.4 s, finish sends it and erases the session. With none, the timer
  // sends the last partial text at 1.2 s.
  session.graceTimer = loop_.after(kFinalGraceSeconds, [this, number] { finish(number); });
}

void SpeechController::finish(int64_t number) {
  const auto session = sessions_.find(number);
  if (session == sessions_.end()) return;
  emitState(number, asrFinalEvent(session->second.target, session->second.lastText));
  endSession(session);
}

void SpeechController::abandonCurrent() {
  loading_.reset();
  if (current_) endSession(sessions_.find(*current_));
}

// Only the listening session owns the engine, so ending a stopped one must not silence a newer
// session. The iterator must be valid, which holds for current_ because it is cleared here before
// its session is erased.
void SpeechController::endSession(std::map<int64_t, Session>::iterator session) {
  if (current_ == session->first) {
    current_.reset();
    engine_.stop();
  }
  session->second.task->cancel();
  sessions_.erase(session);
}

void SpeechController::MainLoopPost::operator()(EventLoop::Task task) const {
  loop->post(alive.guard(std::move(task)));
}

// Every event must have a "state" string, as it picks the log level. Invalid UTF-8 is replaced in
// the log line only, where dump would otherwise throw.
void SpeechController::emitState(std::optional<int64_t> session, const Json& event) {
  const auto state = event.at("state").get<std::string>();
  diagnostics().log(state == "partial" ? LogLevel::debug : LogLevel::info, "speech", [&] {
    return (session ? "session " + std::to_string(*session) : std::string("before any session")) +
           ": " + state + " " + event.dump(-1, ' ', false, Json::error_handler_t::replace);
  });
  events_.emit(event);
}

void SpeechController::emitError(std::optional<int64_t> session, const std::string& error,
                                 const std::string& eventTarget) {
  emitState(session, asrErrorEvent(eventTarget, error));
}

}  // namespace quorvel
