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

}  // namespace quorvel::monitor
