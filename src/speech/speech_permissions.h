#pragma once

#include <functional>

namespace quorvel {

// The user's consent to speech recognition and to the microphone. A platform that prompts
// answers `notDetermined` until the user has been asked.
class SpeechPermissions {
 public:
  enum class Status { notDetermined, denied, authorized };
  // Receives the user's answer, on any thread.
  using Answer = std::function<void(bool granted)>;

  virtual ~SpeechPermissions() = default;
  virtual Status speechStatus() const = 0;
  virtual void requestSpeech(Answer answer) = 0;
  virtual Status microphoneStatus() const = 0;
  virtual void requestMicrophone(Answer answer) = 0;
};

// For a platform without prompts: recognition is local and always allowed; a microphone the
// user may not open shows up when capture starts, not here.
class GrantedSpeechPermissions final : public SpeechPermissions {
 public:
  Status speechStatus() const override { return Status::authorized; }
  void requestSpeech(Answer answer) override { answer(true); }
  Status microphoneStatus() const override { return Status::authorized; }
  void requestMicrophone(Answer answer) override { answer(true); }
};

}  // namespace quorvel
