#pragma once

#include <optional>
#include <string>
#include <variant>

#include "monitor_session.h"

namespace quorvel::monitor {

struct Options {
  std::optional<std::string> bridge;  // default: quorvel-bridge beside the monitor
  SessionOptions session;
};

struct ShowHelp {};

// The options, help, or a message saying what is wrong.
std::variant<Options, ShowHelp, std::string> parseOptions(int argc, char** argv);

extern const char* const kUsage;

// The locale's variables as the environment has them (none when unset); the first set and
// non-empty one of LC_ALL, LC_MESSAGES and LANG names the language of messages.
struct MessageLocale {
  std::optional<std::string> all{}, messages{}, lang{};
};
// Whether notices are to be shown as the bridge writes them, in Chinese: a "zh" locale.
bool prefersChinese(const MessageLocale& locale);

}  // namespace quorvel::monitor
