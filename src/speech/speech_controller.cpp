#include "speech/speech_controller.h"

#include <utility>

#include "channel/diagnostics.h"
#include "loop/loop_affinity.h"

namespace quorvel {

namespace {

constexpr const char* kSpeechDenied = "speech_denied";
constexpr const char* kMicDenied = "mic_denied";
constexpr const char* kRecognizerUnavailable = "recognizer_unavailable";
constexpr const char* kAudioEnginePrefix = "audio_engine: ";

}  // namespace

SpeechController::SpeechController(EventLoop& loop, EventSink& events, AudioInput& engine,
                                   SpeechRecognizers& recognizers, SpeechPermissions& permissions)
    : loop_(loop),
      events_(events),
      engine_(engine),
      recognizers_(recognizers),
      permissions_(permissions) {}

SpeechController::~SpeechController() {
  alive_.end();
  teardown();
}

void SpeechController::start(const std::string& lang, const std::string& target) {
  QUORVEL_ON_LOOP(loop_);
  // What the user said before letting go must not be lost to a quick press again: the stopped
  // session ends now with its best text so far, under its own target.
  if (stopping()) finish(session_);
  diagnostics().info("speech", [&] {
    return "session asked for: language " + quotedText(lang) + ", target " + quotedText(target);
  });
  target_ = target;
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
            emitError(deniedError, target);
          }
        });
      });
      return;
    case SpeechPermissions::Status::denied:
      emitError(deniedError, target);
      return;
  }
}

void SpeechController::begin(const std::string& lang, const std::string& startTarget) {
  teardown();

  // A model still loading keeps the main loop free; listening begins once it is ready, unless
  // a newer start has come meanwhile.
  const auto attempt = ++beginning_;
  auto found = recognizers_.forLanguage(lang, [this, post = mainLoopPost(), attempt, startTarget](
                                                  std::shared_ptr<SpeechRecognizer> recognizer) {
    post([this, attempt, startTarget, recognizer = std::move(recognizer)] {
      if (attempt == beginning_) beginWith(recognizer, startTarget);
    });
  });
  if (found.loading) {
    diagnostics().info("speech", [&] { return "waiting for the model of " + lang + " to load"; });
  } else {
    beginWith(found.recognizer, startTarget);
  }
}

void SpeechController::beginWith(const std::shared_ptr<SpeechRecognizer>& recognizer,
                                 const std::string& startTarget) {
  if (!recognizer || !recognizer->isAvailable()) {
    emitError(kRecognizerUnavailable, target_);
    return;
  }

  request_ = std::make_shared<SpeechRequest>();
  request_->requiresOnDeviceRecognition = recognizer->supportsOnDeviceRecognition();

  // The tap feeds this session's request, whatever request_ holds later.
  const auto started = engine_.start(
      [request = request_](std::span<const int16_t> samples) { request->append(samples); });
  if (started.status == AudioInput::StartStatus::denied) {
    emitError(kMicDenied, startTarget);
    return;
  }
  if (started.status == AudioInput::StartStatus::failed) {
    emitError(kAudioEnginePrefix + started.description, target_);
    return;
  }

  ++session_;
  lastText_.clear();
  finished_ = false;

  task_ = recognizer->recognize(request_,
                                [this, post = mainLoopPost(), session = session_, target = target_](
                                    std::optional<RecognitionResult> result, bool failed) {
                                  post([this, session, target, result = std::move(result), failed] {
                                    handleResult(session, target, result, failed);
                                  });
                                });

  emitState("listening", {{"onDevice", request_->requiresOnDeviceRecognition}}, target_);
}

void SpeechController::handleResult(int64_t resultSession, const std::string& sessionTarget,
                                    const std::optional<RecognitionResult>& result, bool failed) {
  QUORVEL_ON_LOOP(loop_);
  if (resultSession != session_ || finished_) return;
  if (result) {
    lastText_ = result->text;
    if (result->isFinal) {
      finish(resultSession);
      return;
    }
    emitState("partial", {{"text", lastText_}}, sessionTarget);
  }
  if (failed) finish(resultSession);
}

void SpeechController::stop() {
  QUORVEL_ON_LOOP(loop_);
  if (finished_) return;
  engine_.stop();
  if (request_) request_->endAudio();
  if (graceTimer_ && graceSession_ == session_) return;
  graceSession_ = session_;
  graceTimer_ = loop_.after(kFinalGraceSeconds, [this, session = session_] { finish(session); });
}

bool SpeechController::stopping() const {
  return !finished_ && graceTimer_ && graceSession_ == session_;
}

void SpeechController::finish(int64_t endingSession) {
  if (endingSession != session_ || finished_) return;
  finished_ = true;
  graceTimer_.reset();
  emitState("final", {{"text", lastText_}}, target_);
  teardown();
}

void SpeechController::teardown() {
  if (task_) {
    task_->cancel();
    task_.reset();
  }
  request_.reset();
  if (engine_.isRunning()) engine_.stop();
}

void SpeechController::MainLoopPost::operator()(EventLoop::Task task) const {
  loop->post(alive.guard(std::move(task)));
}

void SpeechController::emitState(const char* state, Json fields, const std::string& eventTarget) {
  fields["t"] = "asr";
  fields["state"] = state;
  fields["target"] = eventTarget;
  diagnostics().log(std::string_view(state) == "partial" ? LogLevel::debug : LogLevel::info,
                    "speech", [&] {
                      return "session " + std::to_string(session_) + ": " + std::string(state) +
                             " " + fields.dump(-1, ' ', false, Json::error_handler_t::replace);
                    });
  events_.emit(fields);
}

void SpeechController::emitError(const std::string& error, const std::string& eventTarget) {
  emitState("error", {{"error", error}}, eventTarget);
}

}  // namespace quorvel
