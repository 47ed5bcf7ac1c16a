#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Strict mode's hook for subsystems: a command the bridge accepted but that most likely did not
// do what the parent meant (it selected no controller, a rumble was refused) is told to the
// parent as a "warning" event. Off by default; then nothing is built and nothing is written.
class CommandWarnings {
 public:
  virtual ~CommandWarnings() = default;

  // Whether warnings are wanted: callers build no text otherwise.
  virtual bool wanted() const = 0;
  // On the main loop while a command's row runs: one more thing wrong with that command (its
  // "cmd" is the one being handled).
  virtual void warn(std::string text) = 0;
  // From any thread, after the command's row has returned (the receiver answers on its own
  // loop): a warning about the named command.
  virtual void warnAbout(std::string_view cmd, std::string text) = 0;
};

// Warnings nobody wants: the default of every subsystem until strict mode hands it the real one.
CommandWarnings& noCommandWarnings();

}  // namespace quorvel
