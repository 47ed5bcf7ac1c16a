/*
 * Checks how command-line arguments become either a set of options or a refusal message, and how
 * the log level is then picked from the flag and the environment's text. The table tests send each
 * argument list through parse() and look at which alternative of the variant came back. Accepted
 * options are flattened by summary(), so an option set by mistake shows up as a text difference.
 */
#include "app/bridge_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

std::variant<BridgeOptions, std::string> parse(std::vector<std::string_view> args) {
  return parseBridgeOptions(args);
}

// The options as one text, so that a table row names only what it sets.
std::string summary(const BridgeOptions& options) {
  // Options are appended in this fixed order, not in the order given: "--strict --probe" becomes
  // "probe strict ". Each plain flag leaves a trailing space, which the expected texts must
  // include.
  std::string text;
  if (options.probe) text += "probe ";
  if (options.strict) text += "strict ";
  if (options.help) text += "help ";
  if (options.version) text += "version ";
  // An unset level adds nothing, which keeps "not given" apart from every named level.
  if (options.logLevel) text += "level=" + std::string(logLevelName(*options.logLevel));
  return text;
}

// A repeated level takes the last value, whichever spelling each one used, and a final "--" with
// nothing after it is accepted.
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
    // Must stop the test on failure, because std::get below would throw on the wrong alternative.
    // The message is only built when the check fails, which is when the variant holds the string.
    ASSERT_TRUE(std::holds_alternative<BridgeOptions>(parsed))
        << ::testing::PrintToString(each.args) << ": " << std::get<std::string>(parsed);
    EXPECT_EQ(summary(std::get<BridgeOptions>(parsed)), each.expected)
        << ::testing::PrintToString(each.args);
  }
}

// After "--" even "--probe" is a plain argument and is refused as one. "--log-level" without a
// value and "--log-level=" with an empty one fail differently: the first lacks an argument, the
// second has an invalid level.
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

// All calls share one `ignored`, so their order matters. It must still be empty after the first
// five: "nonsense" goes unreported because the flag already decides, and an empty environment
// value counts as unset. Only "loud", with no flag to override it, is reported.
TEST(BridgeOptions, TheFlagsLevelWinsOverTheEnvironmentsAndAWrongOneIsIgnored) {
  const BridgeOptions none;
  BridgeOptions debugFlag;
  debugFlag.logLevel = LogLevel::debug;
  std::optional<std::string> ignored;
  EXPECT_EQ(chosenLogLevel(none, std::nullopt, &ignored), std::nullopt);
  EXPECT_EQ(chosenLogLevel(none, "info", &ignored), LogLevel::info);
  EXPECT_EQ(chosenLogLevel(debugFlag, "error", &ignored), LogLevel::debug);
  EXPECT_EQ(chosenLogLevel(debugFlag, "nonsense", &ignored), LogLevel::debug);
  EXPECT_EQ(chosenLogLevel(none, "", &ignored), std::nullopt);
  EXPECT_EQ(ignored, std::nullopt);
  EXPECT_EQ(chosenLogLevel(none, "loud", &ignored), std::nullopt);
  EXPECT_EQ(ignored, "loud");
}

}  // namespace
}  // namespace quorvel
