/*
 * Runs the bridge and the simulated controllers as child processes that meet at a socket in a
 * fresh temporary folder, and reads the JSON lines of both against deadlines. A rig has seen the
 * bridge's "ready" before it hands out simulators, and connecting one takes its "connected" line,
 * so later reads start with what follows it. The same two read loops serve both kinds of process.
 * Reading consumes lines: an event that one wait skips is gone for the next, so waits must follow
 * the order in which events come.
 */
#include "integration/joycon/controller_rig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace quorvel::test {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Clamped at zero, so a deadline that has passed gives a zero timeout and not a negative one.
std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

constexpr uint8_t kFlashRead = 0x10;
// The bytes 26 80 are flash address 0x8026, low byte first.
constexpr const char* kLastFlashReadPayload = "268000001a";

// The socket goes in as an argument; the variable is unset so that one inherited from the test's
// environment does not reach the simulator.
BridgeProcess::Options simulatorOptions(const std::string& socket, std::vector<std::string> args) {
  BridgeProcess::Options options;
  options.program = QUORVEL_JOYCON_SIM;
  options.args = {"--socket", socket};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.unsetEnv = {"QUORVEL_BRIDGE_VHID"};
  return options;
}

BridgeProcess::Options optionsWith(std::map<std::string, std::string> env) {
  BridgeProcess::Options options;
  options.env = std::move(env);
  return options;
}

template <typename Process>
std::vector<Json> collectFrom(Process& process, std::chrono::milliseconds window) {
  std::vector<Json> lines;
  const auto deadline = Clock::now() + window;
  while (Clock::now() < deadline) {
    auto line = process.readEvent(left(deadline));
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  return lines;
}

// The loop has no clock check of its own: past the deadline the reads get a zero timeout, and the
// first that brings nothing ends it.
template <typename Process>
std::optional<Json> waitUntilFrom(Process& process, const std::function<bool(const Json&)>& match,
                                  std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto line = process.readEvent(left(deadline));
    if (!line) return std::nullopt;
    if (match(*line)) return line;
  }
}

}  // namespace

std::vector<Json> ofType(const std::vector<Json>& lines, const std::string& type) {
  std::vector<Json> matching;
  for (const auto& line : lines) {
    if (line.value("t", "") == type) matching.push_back(line);
  }
  return matching;
}

// A subcommand report carries a rumble frame too, under "rumble" instead of "frame". Tests that
// count frames therefore read the start-up's lines away first.
std::vector<std::string> framesOf(const std::vector<Json>& lines) {
  std::vector<std::string> frames;
  for (const auto& line : lines) {
    if (line.value("t", "") == "rumble") frames.push_back(line["frame"]);
    if (line.value("t", "") == "subcommand") frames.push_back(line["rumble"]);
  }
  return frames;
}

Simulator::Simulator(const std::string& socket, std::vector<std::string> args)
    : BridgeProcess(simulatorOptions(socket, std::move(args))) {}

std::vector<Json> Simulator::collect(std::chrono::milliseconds window) {
  return collectFrom(*this, window);
}

std::optional<Json> Simulator::waitUntil(const std::function<bool(const Json&)>& match,
                                         std::chrono::milliseconds timeout) {
  return waitUntilFrom(*this, match, timeout);
}

bool Simulator::waitForStartUp(bool leftJoyCon) {
  return waitUntil([leftJoyCon](const Json& line) {
           if (leftJoyCon)
             return line["t"] == "subcommand" && line["id"] == kFlashRead &&
                    line["payload"] == kLastFlashReadPayload;
           return line["t"] == "home";  // the line that follows the HOME-light subcommand
         })
      .has_value();
}

ControllerRig::ControllerRig(std::map<std::string, std::string> env)
    : ControllerRig(optionsWith(std::move(env))) {}

ControllerRig::ControllerRig(BridgeProcess::Options options) {
  char dir[] = "/tmp/quorvel-joycon-XXXXXX";
  if (::mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = dir;
  socket_ = dir_ + "/vhid.sock";
  // emplace keeps a path the caller has set; socket_ then names a socket this bridge does not use.
  options.env.emplace("QUORVEL_BRIDGE_VHID", socket_);
  // Without this, a value inherited from the environment could turn discovery off. A value the
  // caller set stays.
  if (!options.env.contains("QUORVEL_BRIDGE_NO_JOY"))
    options.unsetEnv.push_back("QUORVEL_BRIDGE_NO_JOY");
  bridge_ = std::make_unique<BridgeProcess>(options);
  // A missing event becomes a null Json, so the check fails without reading an empty optional.
  EXPECT_EQ(bridge_->waitFor("ready").value_or(Json())["t"], "ready");
}

// The bridge goes first, since its socket is in the folder. The error code keeps a failed removal
// from throwing out of the destructor.
ControllerRig::~ControllerRig() {
  bridge_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// A failed connection is recorded as a non-fatal failure and the simulator is returned all the
// same, so the result is not null.
std::unique_ptr<Simulator> ControllerRig::connect(std::vector<std::string> args) {
  auto simulator = std::make_unique<Simulator>(socket_, std::move(args));
  const auto first = simulator->readEvent();
  EXPECT_EQ(first.value_or(Json())["t"], "connected") << "simulator did not connect";
  return simulator;
}

std::optional<Json> ControllerRig::waitFor(const std::string& type, const std::string& id,
                                           std::chrono::milliseconds timeout) {
  return waitUntil(
      [&](const Json& event) {
        // The order of the tests matters: "id" is read as a string only when one was asked for,
        // because a pong's numeric id would throw here.
        return event.value("t", "") == type && (id.empty() || event.value("id", "") == id);
      },
      timeout);
}

std::optional<Json> ControllerRig::waitUntil(const std::function<bool(const Json&)>& match,
                                             std::chrono::milliseconds timeout) {
  return waitUntilFrom(*bridge_, match, timeout);
}

std::vector<Json> ControllerRig::collect(std::chrono::milliseconds window) {
  return collectFrom(*bridge_, window);
}

}  // namespace quorvel::test
