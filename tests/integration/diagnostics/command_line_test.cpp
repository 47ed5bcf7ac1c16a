// Both programs' command lines as a shell sees them: what they refuse and how, -h and -V; and
// the virtual HID socket file, which a bridge removes at exit and never takes from a live one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "integration/joycon/controller_rig.h"
#include "platform/linux/hid/vhid_connect.h"
#include "support/bridge_process.h"

namespace quorvel::test {
namespace {

using Json = nlohmann::json;

constexpr int kUsageStatus = 2;

// lstat does not follow links, so a dangling symbolic link counts as existing; a failure of any
// kind counts as absent.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Standard input starts out closed, so a program that accepts its arguments meets the end of input
// and exits by itself; the tests that wait for an exit without sending quit depend on this.
BridgeProcess::Options run(const std::string& program, std::vector<std::string> args) {
  BridgeProcess::Options options;
  options.program = program;
  options.args = std::move(args);
  options.env["QUORVEL_BRIDGE_NO_JOY"] = "1";
  options.closedStdin = true;
  return options;
}

TEST(CommandLine, WhatEitherProgramDoesNotTakeEndsItWithStatusTwoAndTheUsage) {
  const struct {
    std::string program;
    std::vector<std::string> args;
    // The quotes are part of the searched text, so the offending argument has to appear quoted in
    // the message; the usage text alone does not satisfy it.
    std::string named;  // what stderr must name
    std::string usage;
  } cases[] = {
      {QUORVEL_BRIDGE_BINARY, {"--bogus"}, "'--bogus'", "Usage: quorvel-bridge"},
      {QUORVEL_BRIDGE_BINARY, {"--probe", "-x"}, "'-x'", "Usage: quorvel-bridge"},
      {QUORVEL_BRIDGE_BINARY,
       {"--log-level"},
       "'--log-level' requires an argument",
       "Usage: quorvel-bridge"},
      {QUORVEL_BRIDGE_BINARY, {"--log-level", "loud"}, "'loud'", "Usage: quorvel-bridge"},
      {QUORVEL_BRIDGE_BINARY, {"extra"}, "'extra'", "Usage: quorvel-bridge"},
      {QUORVEL_JOYCON_SIM, {"--bogus"}, "'--bogus'", "Usage: quorvel-joycon-sim"},
      {QUORVEL_JOYCON_SIM,
       {"--side"},
       "'--side' requires an argument",
       "Usage: quorvel-joycon-sim"},
      {QUORVEL_JOYCON_SIM,
       {"--socket", "/nowhere", "extra"},
       "'extra'",
       "Usage: quorvel-joycon-sim"},
  };
  for (const auto& each : cases) {
    const auto label = each.program + " " + ::testing::PrintToString(each.args);
    BridgeProcess program(run(each.program, each.args));
    // A refused command line writes its message and usage to stderr alone, so a parent reading
    // events from stdout gets no line that is not JSON.
    EXPECT_TRUE(program.readAll().empty()) << label << ": nothing on stdout";
    EXPECT_EQ(program.waitExit(), kUsageStatus) << label;
    const auto said = program.stderrText();
    EXPECT_NE(said.find(each.named), std::string::npos) << label << " said: " << said;
    EXPECT_NE(said.find(each.usage), std::string::npos) << label << " said: " << said;
  }
}

TEST(CommandLine, ShortHelpAndVersionAreTheLongOnes) {
  for (const std::string program : {QUORVEL_BRIDGE_BINARY, QUORVEL_JOYCON_SIM}) {
    for (const auto& [shortFlag, longFlag] :
         {std::pair{"-h", "--help"}, std::pair{"-V", "--version"}}) {
      BridgeProcess shortRun(run(program, {shortFlag}));
      BridgeProcess longRun(run(program, {longFlag}));
      const auto shortLines = shortRun.readAll();
      // Without this check two runs that both print nothing would compare equal and pass.
      EXPECT_FALSE(shortLines.empty()) << program << " " << shortFlag;
      EXPECT_EQ(shortLines, longRun.readAll()) << program << " " << shortFlag;
      EXPECT_EQ(shortRun.waitExit(), 0);
      EXPECT_EQ(longRun.waitExit(), 0);
    }
  }
}

TEST(CommandLine, TheLogLevelCanFollowAnEqualsSign) {
  // A refusal of any of the three flags would leave stdout empty and give status 2; the log line
  // that --probe puts first and the exit status 0 together show that all were taken.
  BridgeProcess bridge(run(QUORVEL_BRIDGE_BINARY, {"--log-level=info", "--strict", "--probe"}));
  // With no line at all, "{}" still parses and its "t" is null, so the comparison fails instead of
  // the parser throwing.
  EXPECT_EQ(Json::parse(bridge.readLine().value_or("{}"))["t"], "log");
  EXPECT_EQ(bridge.waitExit(), 0);
}

// Levels are read in any case, from the flag and from QUORVEL_BRIDGE_LOG alike.
TEST(CommandLine, LogLevelsAreReadInAnyCase) {
  const struct {
    std::vector<std::string> args;
    std::string environment;
    std::string shown;     // a level whose lines must be on stderr
    std::string notShown;  // one whose lines must not
  } cases[] = {
      {{"--log-level", "INFO"}, "", " info ", " debug "},
      {{"--log-level=Debug"}, "", " info ", ""},
      {{}, "WARNING", "", " info "},
      {{}, "Info", " info ", " debug "},
  };
  for (const auto& each : cases) {
    const auto label = ::testing::PrintToString(each.args) + " " + each.environment;
    auto options = run(QUORVEL_BRIDGE_BINARY, each.args);
    if (!each.environment.empty()) options.env["QUORVEL_BRIDGE_LOG"] = each.environment;
    BridgeProcess bridge(options);
    EXPECT_EQ(Json::parse(bridge.readLine().value_or("{}"))["t"], "ready") << label;
    EXPECT_EQ(bridge.waitExit(), 0) << label;
    const auto said = bridge.stderrText();
    EXPECT_EQ(said.find("ignored"), std::string::npos) << label << " said: " << said;
    EXPECT_EQ(said.find("invalid level"), std::string::npos) << label << " said: " << said;
    if (!each.shown.empty()) {
      EXPECT_NE(said.find(each.shown), std::string::npos) << label << " said: " << said;
    }
    if (!each.notShown.empty()) {
      EXPECT_EQ(said.find(each.notShown), std::string::npos) << label << " said: " << said;
    }
  }
}

// QUORVEL_BRIDGE_NO_JOY turns the controllers off with exactly "1"; "0" and "" leave them on
// silently, and any other value leaves them on with one line on stderr that says so.
TEST(CommandLine, NoJoyTakesOnlyOneAndNamesAValueItIgnores) {
  const struct {
    std::string value;
    bool controllers;
    bool saysIgnored;
  } cases[] = {
      {"1", false, false}, {"0", true, false},   {"", true, false},
      {"yes", true, true}, {"true", true, true}, {"01", true, true},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE("QUORVEL_BRIDGE_NO_JOY='" + each.value + "'");
    ControllerRig rig(std::map<std::string, std::string>{{"QUORVEL_BRIDGE_NO_JOY", each.value}});
    // The virtual HID socket is one of the controllers' sources: there only when they are on.
    EXPECT_EQ(exists(rig.socket()), each.controllers);
    if (each.controllers) {
      auto right = rig.connect({"--side", "R", "--serial", "NJ"});
      EXPECT_TRUE(rig.waitFor("joy_conn", "NJ"));
    }
    rig.bridge().send({{"cmd", "quit"}});
    EXPECT_EQ(rig.bridge().waitExit(), 0);
    const auto said = rig.bridge().stderrText();
    const std::string line = "quorvel-bridge: QUORVEL_BRIDGE_NO_JOY='" + each.value +
                             "' is neither 1 nor 0 (controllers are looked for); ignored\n";
    EXPECT_EQ(said == line, each.saysIgnored) << "said: " << said;
    if (!each.saysIgnored) {
      EXPECT_EQ(said, "");
    }
  }
}

TEST(VirtualHidSocket, TheFileGoesWhenTheBridgeExitsEitherWay) {
  for (const bool quit : {true, false}) {
    ControllerRig rig;
    // Makes the later absence meaningful: a socket that was never created would pass that check
    // too.
    ASSERT_TRUE(exists(rig.socket()));
    if (quit) {
      rig.bridge().send({{"cmd", "quit"}});
    } else {
      rig.bridge().closeStdin();
    }
    // The file goes during the exit, so looking for it before the process has ended would be a
    // race.
    EXPECT_EQ(rig.bridge().waitExit(), 0);
    EXPECT_FALSE(exists(rig.socket())) << (quit ? "after quit" : "after the end of input");
  }
}

// A second bridge on the path of a running one says so and leaves the socket to it: the first
// still takes new controllers, and the file stays until the first exits.
TEST(VirtualHidSocket, ASecondBridgeLeavesALiveSocketToTheFirst) {
  ControllerRig first;
  BridgeProcess::Options options;
  options.env["QUORVEL_BRIDGE_VHID"] = first.socket();
  // Drops the variable the other tests set to 1, so this bridge does try the virtual HID path.
  options.unsetEnv = {"QUORVEL_BRIDGE_NO_JOY"};
  options.args = {"--strict"};
  BridgeProcess second(options);
  EXPECT_EQ(second.readEvent(),
            (Json{{"t", "log"},
                  {"msg", "虚拟 HID 套接字 " + first.socket() + " 不可用: 已有进程在该路径上监听"},
                  {"code", "vhid_socket_in_use"}}));
  EXPECT_EQ(second.readEvent().value_or(Json())["t"], "ready");
  second.send({{"cmd", "quit"}});
  EXPECT_EQ(second.waitExit(), 0);
  // Checked only after the second bridge has exited, since a bridge removes its own socket file on
  // the way out and must not do so with one it never bound.
  EXPECT_TRUE(exists(first.socket()));

  // A file can outlive its listener, so a new controller has to get through as well; the variable
  // keeps the simulator until the event has arrived.
  const auto simulator = first.connect({"--serial", "after-second"});
  EXPECT_TRUE(first.waitFor("joy_conn", "after-second"));
}

// A bridge restarted while the one before still runs (its exit still writing its last lines,
// say) takes the socket over as soon as that one is gone, and its controllers come to it.
TEST(VirtualHidSocket, ARestartedBridgeTakesTheSocketOverWhenTheOldOneGoes) {
  ControllerRig old;
  BridgeProcess::Options options;
  options.env["QUORVEL_BRIDGE_VHID"] = old.socket();
  options.unsetEnv = {"QUORVEL_BRIDGE_NO_JOY"};
  options.args = {"--strict"};
  BridgeProcess restarted(options);
  EXPECT_EQ(restarted.readEvent().value_or(Json())["code"], "vhid_socket_in_use");
  EXPECT_EQ(restarted.readEvent().value_or(Json())["t"], "ready");

  const auto quit = std::chrono::steady_clock::now();
  old.bridge().send({{"cmd", "quit"}});
  ASSERT_EQ(old.bridge().waitExit(), 0);
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil(
      [&] {
        const int device = platform::connectVirtualHidDevice(
            old.socket(), R"({"vendor":1406,"product":8199,"serial":"probe"})");
        if (device < 0) return false;
        ::close(device);
        return true;
      },
      5s));
  const auto taken = std::chrono::steady_clock::now();
  const auto ms = [](auto duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count() / 1000.0;
  };
  std::cout << "socket taken over " << ms(taken - quit) << " ms after the quit, "
            << ms(taken - gone) << " ms after the old bridge's exit was seen\n";
  const Simulator controller(old.socket(), {"--serial", "after-restart"});
  const auto arrived = restarted.waitFor("joy_conn");
  ASSERT_TRUE(arrived);
  // The probe may have come first, as a device that left at once.
  EXPECT_TRUE((*arrived)["id"] == "after-restart" || restarted.waitFor("joy_conn"));
  restarted.send({{"cmd", "quit"}});
  EXPECT_EQ(restarted.waitExit(), 0);
  EXPECT_FALSE(exists(old.socket()));
}

}  // namespace
}  // namespace quorvel::test
