// Diagnostics on the real bridge's stderr: they leave stdout as it is, say what became of a
// controller, have the same shape on every line, and never hold the bridge up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "integration/joycon/controller_rig.h"
#include "support/bridge_process.h"

namespace quorvel::test {
namespace {

using Json = nlohmann::json;

// Reads raw lines until one parses to an event that `match` accepts; every line read is kept.
bool readUntil(BridgeProcess& bridge, std::vector<std::string>& lines,
               const std::function<bool(const Json&)>& match) {
  while (auto line = bridge.readLine()) {
    lines.push_back(*line);
    if (match(Json::parse(*line, nullptr, false))) return true;
  }
  return false;
}

std::function<bool(const Json&)> isType(const std::string& type) {
  return [type](const Json& event) { return event.value("t", "") == type; };
}

std::function<bool(const Json&)> isButtons(int buttons) {
  return [buttons](const Json& event) {
    return event.value("t", "") == "joy" && event["b"] == buttons;
  };
}

struct Session {
  std::vector<std::string> stdoutLines;
  std::string stderrText;
};

// One session with a right Joy-Con that comes and goes, step by step so that its events come in
// one order: ping, an unknown command, buttons, a list, a rumble, the removal, quit.
Session runSession(std::vector<std::string> args) {
  BridgeProcess::Options options;
  options.args = std::move(args);
  ControllerRig rig(options);
  BridgeProcess& bridge = rig.bridge();
  Session session;
  auto& lines = session.stdoutLines;
  lines.push_back(Json{{"t", "ready"}}.dump());  // the rig read it; its pid differs run by run
  bridge.send({{"cmd", "ping"}, {"id", 1}});
  EXPECT_TRUE(readUntil(bridge, lines, isType("pong")));
  bridge.send({{"cmd", "PING"}, {"id", 2}});
  EXPECT_TRUE(readUntil(bridge, lines, isType("error")));
  {
    auto simulator = rig.connect({"--serial", "SIM-R"});
    simulator->command("still");
    EXPECT_TRUE(readUntil(bridge, lines, isType("joy")));
    simulator->command("press a");
    EXPECT_TRUE(readUntil(bridge, lines, isButtons(8)));
    simulator->command("release");
    EXPECT_TRUE(readUntil(bridge, lines, isButtons(0)));
    bridge.send({{"cmd", "joy_list"}});
    bridge.send({{"cmd", "rumble"}, {"side", "R"}, {"amp", 0.6}});
    bridge.send({{"cmd", "ping"}, {"id", 3}});
    EXPECT_TRUE(readUntil(bridge, lines, isType("pong")));
    simulator->command("disconnect");
    EXPECT_TRUE(readUntil(bridge, lines, [](const Json& event) {
      return event.value("t", "") == "joy_conn" && event["connected"] == false;
    }));
  }
  bridge.send({{"cmd", "quit"}});
  for (auto& line : bridge.readAll()) lines.push_back(std::move(line));
  EXPECT_EQ(bridge.waitExit(), 0);
  session.stderrText = bridge.stderrText();
  return session;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Diagnostics, StdoutIsTheSameWithoutThemAtInfoAndAtDebug) {
  const auto plain = runSession({});
  const auto info = runSession({"--log-level", "info"});
  const auto debug = runSession({"--log-level=debug"});
  EXPECT_EQ(plain.stderrText, "");
  EXPECT_EQ(info.stdoutLines, plain.stdoutLines);
  EXPECT_EQ(debug.stdoutLines, plain.stdoutLines);

  // info names the controller as it comes and as it goes; every line of either level has the
  // seconds since start with milliseconds, a level and a subsystem.
  const std::regex shape(R"(^\d+\.\d{3} (error|warning|info|debug) [a-z_]+: .+$)");
  for (const auto* session : {&info, &debug}) {
    const auto lines = linesOf(session->stderrText);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
  const auto lines = linesOf(info.stderrText);
  const auto came = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(" info joycon: ") != std::string::npos &&
           line.find("SIM-R") != std::string::npos && line.find("connected") != std::string::npos;
  });
  ASSERT_NE(came, lines.end()) << info.stderrText;
  EXPECT_TRUE(std::any_of(came, lines.end(), [](const std::string& line) {
    return line.find(" info joycon: ") != std::string::npos &&
           line.find("SIM-R") != std::string::npos && line.find("removed") != std::string::npos;
  })) << info.stderrText;
  for (const auto& line : lines) EXPECT_EQ(line.find(" debug "), std::string::npos) << line;
  const auto debugLines = linesOf(debug.stderrText);
  EXPECT_TRUE(std::any_of(debugLines.begin(), debugLines.end(), [](const std::string& line) {
    return line.find(R"(debug channel: command line {"cmd":"joy_list"})") != std::string::npos;
  })) << debug.stderrText;
  // Every subcommand and its reply, with the payload in hex and the round trip: the first asks
  // for full reports (0x03 with 0x30).
  EXPECT_NE(debug.stderrText.find("debug joycon: Joy-Con (R) SIM-R: subcommand 0x03 payload 30\n"),
            std::string::npos);
  const std::regex reply(
      R"(debug joycon: Joy-Con \(R\) SIM-R: reply to subcommand 0x[0-9a-f]{2} data [0-9a-f]+ after \d+ ms$)");
  EXPECT_TRUE(std::any_of(debugLines.begin(), debugLines.end(), [&](const std::string& line) {
    return std::regex_search(line, reply);
  })) << debug.stderrText;
}

// stderr is a pipe that is already full and that nobody reads: four streaming controllers at
// debug must not hold up a single answer. Once the pipe is read, the bridge says what it lost.
TEST(Diagnostics, AFullStderrThatNobodyReadsHoldsNothingUp) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  const int pipeBytes = ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(pipeBytes, 0);
  ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
  const std::string filler(static_cast<std::size_t>(pipeBytes), 'x');
  while (::write(pipeEnds[1], filler.data(), filler.size()) > 0) {
  }
  ::fcntl(pipeEnds[1], F_SETFL, 0);  // the bridge gets a blocking, full pipe

  {
    BridgeProcess::Options options;
    options.args = {"--log-level", "debug"};
    options.stderrFd = pipeEnds[1];
    ControllerRig rig(options);
    ::close(pipeEnds[1]);
    std::vector<std::unique_ptr<Simulator>> simulators;
    for (const char* side : {"L", "R", "P", "R"}) {
      simulators.push_back(
          rig.connect({"--side", side, "--serial", "S" + std::to_string(simulators.size())}));
      simulators.back()->command("rotate z 30");
    }
    // Renewing the streams again and again: a debug line each, far more than stderr's buffer.
    std::string renewals;
    for (int i = 0; i < 1500; ++i)
      renewals += R"({"cmd":"imu_stream","on":true})"
                  "\n";
    rig.bridge().write(renewals);
    for (int id = 1; id <= 20; ++id) rig.bridge().send({{"cmd", "ping"}, {"id", id}});
    int answered = 0;
    while (answered < 20) {
      const auto pong = rig.waitFor("pong", "", 5s);
      if (!pong) break;
      EXPECT_EQ((*pong)["id"], ++answered);
    }
    EXPECT_EQ(answered, 20);

    // Reading the pipe lets the writer through; it then counts what it had to drop.
    ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    std::string said;
    EXPECT_TRUE(waitUntil(
        [&] {
          char chunk[65536];
          ssize_t count;
          while ((count = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0)
            said.append(chunk, static_cast<std::size_t>(count));
          return said.find("lines dropped while standard error was full") != std::string::npos;
        },
        scaledTimeout(5s)));
  }
  ::close(pipeEnds[0]);
}

}  // namespace
}  // namespace quorvel::test
