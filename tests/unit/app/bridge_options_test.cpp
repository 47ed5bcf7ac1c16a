/*
 * Checks how command-line arguments and environment variables turn into BridgeOptions, or into an
 * error message when an argument is refused. Both sources come in as parameters, the variables
 * through a lookup function, so a case swaps the process environment for nothing or for a map. The
 * parse helper exercises arguments alone and withEnvironment variables alone. The last test then
 * covers chosenLogLevel, which settles between the flag's level and a level given as text.
 */
#include "app/bridge_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

namespace quorvel {
namespace {

// Every lookup misses, so a variable set on the machine running the tests cannot change a case
// about arguments.
std::optional<std::string> noVariables(const char*) { return std::nullopt; }

std::variant<BridgeOptions, std::string> parse(std::vector<std::string_view> args) {
  return parseBridgeOptions(args, noVariables);
}

// No arguments are passed, so the result depends on the map alone. If the parse gave a message
// instead of options, std::get would throw and fail the calling test.
BridgeOptions withEnvironment(const std::map<std::string, std::string>& variables) {
  const auto parsed = parseBridgeOptions({}, [&](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    // A name absent from the map is unset, while a name mapped to "" is handed on as empty text;
    // the tests need the two kept apart.
    if (found == variables.end()) return std::nullopt;
    return found->second;
  });
  return std::get<BridgeOptions>(parsed);
}

// The options as one text, so that a table row names only what it sets.
std::string summary(const BridgeOptions& options) {
  std::string text;
  // Flags are written in this fixed order, not in the order given, so --strict before --probe
  // still reads "probe strict ". Each flag leaves a trailing space that the expected texts must
  // include; the level, coming last, has none.
  if (options.probe) text += "probe ";
  if (options.strict) text += "strict ";
  if (options.help) text += "help ";
  if (options.version) text += "version ";
  if (options.logLevel) text += "level=" + std::string(logLevelName(*options.logLevel));
  return text;
}

// A repeated level takes the later value: info followed by error gives "level=error". A bare "--"
// at the end is accepted and sets nothing.
TEST(BridgeOptions, EveryFlagInEitherSpelling) {
  const struct {
    std::vector<std::string_view> args;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {{"--probe"}, "probe "},
      {{"--strict"}, "strict "},
      {{"-h"}, "help "},
      {{"--help"}, "help "},
      {{"-V"}, "version "},
      {{"--version"}, "version "},
      {{"--log-level", "debug"}, "level=debug"},
      {{"--log-level=warning"}, "level=warning"},
      {{"--log-level", "info", "--log-level=error"}, "level=error"},
      {{"--strict", "--probe", "--"}, "probe strict "},
  };
  for (const auto& each : cases) {
    const auto parsed = parse(each.args);
    // The streamed std::get<std::string> runs only when the assertion fails, which is when the
    // variant holds the message. ASSERT rather than EXPECT ends the test there, before the next
    // line asks for options that do not exist.
    ASSERT_TRUE(std::holds_alternative<BridgeOptions>(parsed))
        << ::testing::PrintToString(each.args) << ": " << std::get<std::string>(parsed);
    EXPECT_EQ(summary(std::get<BridgeOptions>(parsed)), each.expected)
        << ::testing::PrintToString(each.args);
  }
}

// One bad argument turns the whole result into a message, even after a good flag. "--log-level"
// with nothing after it lacks its argument, whereas "--log-level=" has one, the empty level ''.
// After "--" even "--probe" is a plain argument, and those are refused.
TEST(BridgeOptions, WhatItRefusesIsNamed) {
  const struct {
    std::vector<std::string_view> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--probe", "-x"}, "unrecognized option '-x'"},
      {{"--probe=1"}, "unrecognized option '--probe=1'"},
      {{"--log-level"}, "option '--log-level' requires an argument"},
      {{"--log-level", "loud"},
       "invalid level 'loud' for '--log-level' (error, warning, info or debug)"},
      {{"--log-level="}, "invalid level '' for '--log-level' (error, warning, info or debug)"},
      {{"probe"}, "unexpected argument 'probe'"},
      {{"--", "--probe"}, "unexpected argument '--probe'"},
  };
  for (const auto& each : cases) {
    const auto parsed = parse(each.args);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << ::testing::PrintToString(each.args);
    EXPECT_EQ(std::get<std::string>(parsed), each.message);
  }
}

TEST(BridgeOptions, EachVariableReachesItsOption) {
  // The baseline shows that each field starts unset or false, so the values checked further down
  // can only have come from the map.
  const auto none = withEnvironment({});
  EXPECT_EQ(none.environmentLogLevel, std::nullopt);
  EXPECT_FALSE(none.controllersOff);
  EXPECT_EQ(none.platform.virtualHidPath, std::nullopt);
  EXPECT_EQ(none.platform.audioDevice, std::nullopt);
  EXPECT_EQ(none.platform.speechModels, std::nullopt);
  EXPECT_FALSE(none.platform.speechLogToStderr);
  EXPECT_EQ(none.platform.displayServer, std::nullopt);

  const auto all = withEnvironment({{"QUORVEL_BRIDGE_LOG", "debug"},
                                    {"QUORVEL_BRIDGE_NO_JOY", "1"},
                                    {"QUORVEL_BRIDGE_VHID", "/tmp/q.sock"},
                                    {"QUORVEL_BRIDGE_AUDIO_DEVICE", "hw:1"},
                                    {"QUORVEL_BRIDGE_SPEECH_MODELS", "/models"},
                                    {"QUORVEL_BRIDGE_SPEECH_LOG", "1"},
                                    {"DISPLAY", ":1"}});
  EXPECT_EQ(all.environmentLogLevel, "debug");
  EXPECT_TRUE(all.controllersOff);
  EXPECT_EQ(all.platform.virtualHidPath, "/tmp/q.sock");
  EXPECT_EQ(all.platform.audioDevice, "hw:1");
  EXPECT_EQ(all.platform.speechModels, std::filesystem::path("/models"));
  EXPECT_TRUE(all.platform.speechLogToStderr);
  EXPECT_EQ(all.platform.displayServer, ":1");
}

TEST(BridgeOptions, AnEmptyVariableIsUnsetAndOnlyOneSetsASwitch) {
  const auto empty = withEnvironment({{"QUORVEL_BRIDGE_LOG", ""},
                                      {"QUORVEL_BRIDGE_VHID", ""},
                                      {"QUORVEL_BRIDGE_AUDIO_DEVICE", ""},
                                      {"QUORVEL_BRIDGE_SPEECH_MODELS", ""},
                                      {"DISPLAY", ""}});
  EXPECT_EQ(empty.environmentLogLevel, std::nullopt);
  EXPECT_EQ(empty.platform.virtualHidPath, std::nullopt);
  EXPECT_EQ(empty.platform.audioDevice, std::nullopt);
  EXPECT_EQ(empty.platform.speechModels, std::nullopt);
  EXPECT_EQ(empty.platform.displayServer, std::nullopt);
  // The switches need exactly "1": neither a leading space nor a second digit passes, and words
  // such as "true" leave them off.
  for (const char* value : {"", "0", "yes", "true", " 1", "11"}) {
    const auto options =
        withEnvironment({{"QUORVEL_BRIDGE_NO_JOY", value}, {"QUORVEL_BRIDGE_SPEECH_LOG", value}});
    EXPECT_FALSE(options.controllersOff) << value;
    EXPECT_FALSE(options.platform.speechLogToStderr) << value;
  }
}

TEST(BridgeOptions, TheFlagsLevelWinsOverTheEnvironmentsAndAWrongOneIsIgnored) {
  const BridgeOptions none;
  BridgeOptions debugFlag;
  debugFlag.logLevel = LogLevel::debug;
  // Shared by the calls below and not reset between them, so the check for nullopt covers all five
  // calls before it.
  std::optional<std::string> ignored;
  EXPECT_EQ(chosenLogLevel(none, std::nullopt, &ignored), std::nullopt);
  EXPECT_EQ(chosenLogLevel(none, "info", &ignored), LogLevel::info);
  EXPECT_EQ(chosenLogLevel(debugFlag, "error", &ignored), LogLevel::debug);
  // With a flag present, a wrong environment level is not reported either, since it had no say in
  // the choice. Only "loud", with no flag to override it, ends up in ignored.
  EXPECT_EQ(chosenLogLevel(debugFlag, "nonsense", &ignored), LogLevel::debug);
  EXPECT_EQ(chosenLogLevel(none, "", &ignored), std::nullopt);
  EXPECT_EQ(ignored, std::nullopt);
  EXPECT_EQ(chosenLogLevel(none, "loud", &ignored), std::nullopt);
  EXPECT_EQ(ignored, "loud");
}

}  // namespace
}  // namespace quorvel
