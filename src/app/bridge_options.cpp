/*
 * Turns the environment and the argument list into one BridgeOptions, or into a message about the
 * first argument that cannot be accepted. The environment is read first, through the caller's
 * lookup function, then the arguments are walked from left to right. The two log levels stay in
 * separate fields, and chosenLogLevel weighs them afterwards. So a bad level in the flag ends the
 * parse, while a bad one in the environment is only handed back for the caller to mention.
 */
#include "app/bridge_options.h"

#include <cstdlib>

#include "app/version.h"

namespace quorvel {
namespace {

constexpr std::string_view kLogLevelFlag = "--log-level";
constexpr std::string_view kLevels = "error, warning, info or debug";
constexpr const char* kVirtualHidVariable = "QUORVEL_BRIDGE_VHID";
constexpr const char* kAudioDeviceVariable = "QUORVEL_BRIDGE_AUDIO_DEVICE";
constexpr const char* kSpeechModelsVariable = "QUORVEL_BRIDGE_SPEECH_MODELS";
constexpr const char* kSpeechLogVariable = "QUORVEL_BRIDGE_SPEECH_LOG";
constexpr const char* kDisplayVariable = "DISPLAY";
constexpr const char* kSwitchedOn = "1";  // the one value that sets a switch

std::string singleQuoted(std::string_view text) { return "'" + std::string(text) + "'"; }

void readEnvironment(const Environment& environment, BridgeOptions& options) {
  const auto value = [&](const char* name) -> std::optional<std::string> {
    auto text = environment(name);
    if (text && text->empty()) return std::nullopt;
    return text;
  };
  // An unset variable compares unequal to the text, so it reads as off, as does any value other
  // than exactly "1".
  const auto switchedOn = [&](const char* name) { return value(name) == kSwitchedOn; };
  options.environmentLogLevel = value(kLogLevelVariable);
  // An unusable value is kept in the options instead of being reported here, so parsing itself
  // prints nothing.
  options.controllersOff =
      controllersOff(value(kNoControllersVariable), &options.ignoredControllersValue);
  PlatformOptions& platform = options.platform;
  platform.virtualHidPath = value(kVirtualHidVariable);
  platform.audioDevice = value(kAudioDeviceVariable);
  platform.speechModels = value(kSpeechModelsVariable);
  platform.speechLogToStderr = switchedOn(kSpeechLogVariable);
  platform.displayServer = value(kDisplayVariable);
  platform.serviceTxtRecord = {std::string("version=") + kBridgeVersion};
}

}  // namespace

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::variant<BridgeOptions, std::string> parseBridgeOptions(std::span<const std::string_view> args,
                                                            const Environment& environment) {
  BridgeOptions options;
  readEnvironment(environment, options);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      // A "--" in last place is accepted; otherwise the message names the argument after it.
      if (i + 1 < args.size()) return "unexpected argument " + singleQuoted(args[i + 1]);
      break;
    }
    if (arg == "--probe") {
      options.probe = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version" || arg == "-V") {
      // The "=" belongs to the prefix test, so "--log-levels" falls through to the unrecognized
      // options.
      options.version = true;
    } else if (arg == kLogLevelFlag || arg.starts_with(std::string(kLogLevelFlag) + "=")) {
      std::string_view value;
      if (arg == kLogLevelFlag) {
        if (i + 1 >= args.size())
          return "option " + singleQuoted(kLogLevelFlag) + " requires an argument";
        // Takes the next argument whatever it looks like and skips it in the loop: "--log-level
        // --probe" reads "--probe" as the level.
        value = args[++i];
      } else {
        // The flag has 11 characters, so the value starts at 12: "--log-level=debug" leaves
        // "debug".
        value = arg.substr(kLogLevelFlag.size() + 1);
      }
      // When the flag is repeated, the last valid level wins.
      options.logLevel = parseLogLevel(value);
      if (!options.logLevel) {
        return "invalid level " + singleQuoted(value) + " for " + singleQuoted(kLogLevelFlag) +
               " (" + std::string(kLevels) + ")";
      }
    } else if (arg.starts_with("-") && arg.size() > 1) {
      return "unrecognized option " + singleQuoted(arg);
    } else {
      // A lone "-" and an empty argument end up here too, as operands.
      return "unexpected argument " + singleQuoted(arg);
    }
  }
  return options;
}

std::optional<LogLevel> chosenLogLevel(const BridgeOptions& options,
                                       const std::optional<std::string>& fromEnvironment,
                                       std::optional<std::string>* ignored) {
  if (options.logLevel) return options.logLevel;
  if (!fromEnvironment || fromEnvironment->empty()) return std::nullopt;
  const auto level = parseLogLevel(*fromEnvironment);
  // Written only on failure, so the caller must pass it in empty to tell the cases apart.
  if (!level && ignored) *ignored = *fromEnvironment;
  return level;
}

bool controllersOff(const std::optional<std::string>& value, std::optional<std::string>* ignored) {
  if (!value || value->empty() || *value == "0") return false;
  if (*value == "1") return true;
  if (ignored) *ignored = *value;
  return false;
}

}  // namespace quorvel
