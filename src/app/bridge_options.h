#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "channel/diagnostics.h"

namespace quorvel {

// The bridge's command line, read the GNU way: long options, "--log-level LEVEL" or
// "--log-level=LEVEL", -h and -V for --help and --version, "--" ends the options. The bridge
// takes no operands.
struct BridgeOptions {
  bool probe = false;
  bool strict = false;
  bool help = false;
  bool version = false;
  std::optional<LogLevel> logLevel;  // the flag's; the environment's is read apart
};

// The options, or a message naming what is wrong (the caller prints it with the usage and
// exits with status 2).
std::variant<BridgeOptions, std::string> parseBridgeOptions(std::span<const std::string_view> args);

// The diagnostics level: the flag's, else QUORVEL_BRIDGE_LOG's (`fromEnvironment`), else off.
// An environment value that is no level is ignored; `ignored` then names it.
std::optional<LogLevel> chosenLogLevel(const BridgeOptions& options,
                                       const std::optional<std::string>& fromEnvironment,
                                       std::optional<std::string>* ignored = nullptr);

// QUORVEL_BRIDGE_NO_JOY (`value`): controllers are not looked for exactly when it is "1". Unset,
// empty or "0" leaves them on; so does any other value ("true", "yes", "01"), which `ignored`
// then names, since it most likely meant something the variable does not say.
bool controllersOff(const std::optional<std::string>& value,
                    std::optional<std::string>* ignored = nullptr);

}  // namespace quorvel
