#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "channel/diagnostics.h"
#include "platform/platform_options.h"

namespace quorvel {

// Everything the bridge is told at its start: the command line and the environment, both read
// here and nowhere else.
//
// The command line is read the GNU way: long options, "--log-level LEVEL" or
// "--log-level=LEVEL", -h and -V for --help and --version, "--" ends the options. The bridge
// takes no operands. Of the environment, a variable set to the empty text counts as unset.
struct BridgeOptions {
  bool probe = false;
  bool strict = false;
  bool help = false;
  bool version = false;
  std::optional<LogLevel> logLevel;  // the flag's

  std::optional<std::string> environmentLogLevel;  // QUORVEL_BRIDGE_LOG as it stands
  bool controllersOff = false;                     // QUORVEL_BRIDGE_NO_JOY=1
  std::optional<std::string> ignoredControllersValue;  // a QUORVEL_BRIDGE_NO_JOY it could not use
  PlatformOptions platform;
};

inline constexpr const char* kLogLevelVariable = "QUORVEL_BRIDGE_LOG";
inline constexpr const char* kNoControllersVariable = "QUORVEL_BRIDGE_NO_JOY";

// A variable's value, or nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;
// This process's environment.
std::optional<std::string> processEnvironment(const char* name);

// The options, or a message naming what is wrong with the command line (the caller prints it
// with the usage and exits with status 2).
std::variant<BridgeOptions, std::string> parseBridgeOptions(std::span<const std::string_view> args,
                                                            const Environment& environment);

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
