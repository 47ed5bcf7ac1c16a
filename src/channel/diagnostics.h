#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorvel {

// How much a developer asked to see on standard error, least first. Nothing at all unless asked.
enum class LogLevel : uint8_t { error = 1, warning, info, debug };

// "error", "warning", "info" or "debug", in any case ("INFO", "Debug"); anything else is no
// level.
std::optional<LogLevel> parseLogLevel(std::string_view text);
std::string_view logLevelName(LogLevel level);

// Lines for a developer watching the bridge: what it found, decided and got back. Portable code
// writes them through diagnostics(); the text is built only when its level is on, so a call
// site costs one comparison when it is off:
//   diagnostics().info("joycon", [&] { return "device " + id + " arrived"; });
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;

  bool on(LogLevel level) const { return static_cast<uint8_t>(level) <= threshold_; }

  // `text` is a string or a callable returning one, called only when the level is on.
  template <typename Text>
  void log(LogLevel level, std::string_view subsystem, Text&& text) {
    if (!on(level)) return;
    if constexpr (std::is_invocable_v<Text>) {
      write(level, subsystem, std::forward<Text>(text)());
    } else {
      write(level, subsystem, std::string_view(text));
    }
  }
  template <typename Text>
  void error(std::string_view subsystem, Text&& text) {
    log(LogLevel::error, subsystem, std::forward<Text>(text));
  }
  template <typename Text>
  void warning(std::string_view subsystem, Text&& text) {
    log(LogLevel::warning, subsystem, std::forward<Text>(text));
  }
  template <typename Text>
  void info(std::string_view subsystem, Text&& text) {
    log(LogLevel::info, subsystem, std::forward<Text>(text));
  }
  template <typename Text>
  void debug(std::string_view subsystem, Text&& text) {
    log(LogLevel::debug, subsystem, std::forward<Text>(text));
  }

 protected:
  // Nothing: every level off.
  explicit Diagnostics(std::optional<LogLevel> threshold)
      : threshold_(threshold ? static_cast<uint8_t>(*threshold) : 0) {}
  // One line's worth of text; called on the caller's thread, so it must not block.
  virtual void write(LogLevel level, std::string_view subsystem, std::string_view text) = 0;

 private:
  const uint8_t threshold_;
};

// The process's diagnostics: silent until the entry point installs its writer, before it starts
// any thread. Tests install a recorder for their own scope and put nullptr back.
Diagnostics& diagnostics();
void installDiagnostics(Diagnostics* writer);

// Text in double quotes, escaped as a JSON string (bytes that are not UTF-8 become U+FFFD), for
// naming a key or a value inside an English message.
std::string quotedText(std::string_view text);

// A number as a person writes it: 100, not 100.0; 0.45, not 0.45000000000000001.
std::string numberText(double value);

// Bytes as lower-case hex pairs without separators, for subcommand payloads.
std::string hexBytes(std::span<const uint8_t> bytes);

}  // namespace quorvel
