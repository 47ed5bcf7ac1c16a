#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "channel/diagnostics.h"

namespace quorvel {

// Diagnostics lines of one subsystem, or of one device in it: the logger files each line under
// its subsystem and starts it with the device's name, so no call site spells either.
//   const Logger controllers("joycon");
//   controllers.info("controller discovery started");
//   const Logger pad = controllers.about("Joy-Con (R) SIM-R");
//   pad.info([&] { return "resting"; });  // "Joy-Con (R) SIM-R: resting"
// As with diagnostics(), a line's text is built only when its level is on.
class Logger {
 public:
  // `subsystem` must outlive the logger and its copies: a literal.
  explicit Logger(std::string_view subsystem) : subsystem_(subsystem) {}

  // This subsystem's logger for one device: its lines begin "device: ".
  Logger about(std::string_view device) const {
    return Logger(subsystem_, std::string(device) + ": ");
  }

  // `text` is a string or a callable returning one, called only when the level is on.
  template <typename Text>
  void log(LogLevel level, Text&& text) const {
    diagnostics().log(level, subsystem_, [&] {
      std::string line = prefix_;
      if constexpr (std::is_invocable_v<Text>) {
        line += std::forward<Text>(text)();
      } else {
        line += std::string_view(text);
      }
      return line;
    });
  }
  template <typename Text>
  void error(Text&& text) const {
    log(LogLevel::error, std::forward<Text>(text));
  }
  template <typename Text>
  void warning(Text&& text) const {
    log(LogLevel::warning, std::forward<Text>(text));
  }
  template <typename Text>
  void info(Text&& text) const {
    log(LogLevel::info, std::forward<Text>(text));
  }
  template <typename Text>
  void debug(Text&& text) const {
    log(LogLevel::debug, std::forward<Text>(text));
  }

 private:
  Logger(std::string_view subsystem, std::string prefix)
      : subsystem_(subsystem), prefix_(std::move(prefix)) {}

  std::string_view subsystem_;
  std::string prefix_;  // empty for the subsystem's own lines
};

}  // namespace quorvel
