// "display_mm" from the real bridge, against a virtual X server with RandR monitors, and with
// no X display at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "support/bridge_process.h"
#include "support/process/child_process.h"
#include "support/sanitized_build.h"
#include "vanishing_x_server.h"

namespace quorvel::test {
namespace {

using nlohmann::json;

// Xvfb on a free display number of its own choosing; -noreset keeps the monitors we define
// after each xrandr client disconnects.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    start({"-displayfd", std::to_string(pipeFds[1])}, pipeFds[1]);
    ::close(pipeFds[1]);
    std::string number;
    char c;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipeFds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  const std::string& name() const { return name_; }
  // Pauses and resumes the server, as a hung one.
  void signal(int number) const { ::kill(server_->pid(), number); }
  // Ends the server.
  void stop() { server_.reset(); }
  // Ends the server and starts a new one on the same display; whether it is accepting clients.
  bool restart() {
    stop();
    start({name_}, -1);
    return waitUntil([&] { return xrandr({"--current"}); }, 5s);
  }

  bool xrandr(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"env", "DISPLAY=" + name_, "xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runAndRead(argv).has_value();
  }
  std::string outputId(const std::string& output) const {
    const auto verbose = runAndRead({"env", "DISPLAY=" + name_, "xrandr", "--verbose"});
    if (!verbose) return {};
    const auto at = verbose->find(output + " connected");
    const auto id = verbose->find("Identifier: ", at);
    return at == std::string::npos || id == std::string::npos
               ? std::string()
               : verbose->substr(id + 12, verbose->find('\n', id) - id - 12);
  }

 private:
  void start(std::vector<std::string> where, int keepFd) {
    std::vector<std::string> argv{"Xvfb"};
    argv.insert(argv.end(), where.begin(), where.end());
    for (const char* arg : {"-noreset", "-nolisten", "tcp", "-screen", "0", "3840x1080x24"}) {
      argv.emplace_back(arg);
    }
    server_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        .argv = argv, .keepFd = keepFd, .stopGrace = ChildProcess::kDaemonGrace});
  }

  std::unique_ptr<ChildProcess> server_;
  std::string name_;
};

json measure(BridgeProcess& bridge, json command) {
  command["cmd"] = "display_mm";
  bridge.send(command);
  auto answer = bridge.waitFor("display_mm");
  EXPECT_TRUE(answer) << command.dump();
  return answer ? *answer : json();
}

BridgeProcess::Options onDisplay(const std::optional<std::string>& display) {
  BridgeProcess::Options options;
  options.env = {{"QUORVEL_BRIDGE_NO_JOY", "1"}};
  if (display) {
    options.env["DISPLAY"] = *display;
  } else {
    options.unsetEnv = {"DISPLAY"};
  }
  return options;
}

// Three monitors on the 3840x1080 screen: the one output "screen" belongs to DP-1 (527 x 296
// mm); HDMI-1 (primary, 600 x 340 mm, right of it) and the built-in eDP-1 (302 x 189 mm,
// below it) have none. `screenOutput` is that output's RandR id.
void defineThreeMonitors(const VirtualDisplay& x, uint32_t& screenOutput) {
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  ASSERT_TRUE(x.xrandr({"--setmonitor", "DP-1", "1920/527x1080/296+0+0", "screen"}));
  ASSERT_TRUE(x.xrandr({"--setmonitor", "*HDMI-1", "1920/600x1080/340+1920+0", "none"}));
  ASSERT_TRUE(x.xrandr({"--setmonitor", "eDP-1", "1280/302x800/189+0+1080", "none"}));
  screenOutput = std::stoul(x.outputId("screen"), nullptr, 16);
  ASSERT_NE(screenOutput, 0u);
}

TEST(DisplayMillimetersTest, MonitorsReportMillimetresPixelsAndThePrimary) {
  const OffProtocolCommands offProtocol;  // a display of -1, clamped
  VirtualDisplay x;
  uint32_t screenOutput = 0;
  ASSERT_NO_FATAL_FAILURE(defineThreeMonitors(x, screenOutput));

  BridgeProcess bridge(onDisplay(x.name()));
  ASSERT_TRUE(bridge.waitFor("ready"));

  const json primary = measure(bridge, {{"id", 4}});
  EXPECT_EQ(primary["id"], 4);
  EXPECT_NE(primary["display"], 0);
  EXPECT_NE(primary["display"], screenOutput);
  EXPECT_EQ(primary["w"], 600.0);
  EXPECT_EQ(primary["h"], 340.0);
  EXPECT_EQ(primary["ptw"], 1920.0);
  EXPECT_EQ(primary["pth"], 1080.0);
  EXPECT_EQ(primary["builtin"], false);
  EXPECT_EQ(measure(bridge, {{"id", 5}, {"display", -1}})["display"], primary["display"]);
  EXPECT_EQ(measure(bridge, {{"display", primary["display"]}})["w"], 600.0);

  EXPECT_EQ(measure(bridge, {{"id", 6}, {"display", screenOutput}}),
            (json{{"t", "display_mm"},
                  {"id", 6},
                  {"display", screenOutput},
                  {"w", 527.0},
                  {"h", 296.0},
                  {"ptw", 1920.0},
                  {"pth", 1080.0},
                  {"builtin", false}}));

  EXPECT_EQ(measure(bridge, {{"id", 7}, {"display", 4000000000u}}), (json{{"t", "display_mm"},
                                                                          {"id", 7},
                                                                          {"display", 4000000000u},
                                                                          {"w", 0.0},
                                                                          {"h", 0.0},
                                                                          {"ptw", 0.0},
                                                                          {"pth", 0.0},
                                                                          {"builtin", false}}));

  // With the built-in panel primary, 0 names it and it says so. RandR reports no change of
  // the monitors a client defines: the bridge sees it within a second.
  ASSERT_TRUE(x.xrandr({"--delmonitor", "HDMI-1"}));
  ASSERT_TRUE(x.xrandr({"--delmonitor", "eDP-1"}));
  ASSERT_TRUE(x.xrandr({"--setmonitor", "*eDP-1", "1280/302x800/189+0+1080", "none"}));
  json panel;
  EXPECT_TRUE(waitUntil(
      [&] {
        panel = measure(bridge, {});
        return panel["w"] == 302.0;
      },
      3s));
  EXPECT_EQ(panel["pth"], 800.0);
  EXPECT_EQ(panel["builtin"], true);
}

// "display_list" names every monitor with the identifier "display_mm" takes, so a parent needs
// no RandR of its own to choose one.
TEST(DisplayListTest, EveryMonitorWithItsIdentifierNamePlaceAndSizes) {
  VirtualDisplay x;
  uint32_t screenOutput = 0;
  ASSERT_NO_FATAL_FAILURE(defineThreeMonitors(x, screenOutput));

  BridgeProcess bridge(onDisplay(x.name()));
  ASSERT_TRUE(bridge.waitFor("ready"));
  bridge.send({{"cmd", "display_list"}, {"id", 21}});
  const auto answer = bridge.waitFor("display_list");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["id"], 21);
  const json& listed = (*answer)["displays"];
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  std::map<std::string, json> byName;
  for (const auto& each : listed) byName[each["name"]] = each;

  EXPECT_EQ(byName["DP-1"], (json{{"display", screenOutput},
                                  {"name", "DP-1"},
                                  {"main", false},
                                  {"x", 0.0},
                                  {"y", 0.0},
                                  {"w", 527.0},
                                  {"h", 296.0},
                                  {"ptw", 1920.0},
                                  {"pth", 1080.0},
                                  {"builtin", false}}));
  EXPECT_EQ(byName["HDMI-1"]["main"], true);
  EXPECT_EQ(byName["HDMI-1"]["x"], 1920.0);
  EXPECT_EQ(byName["eDP-1"]["y"], 1080.0);
  EXPECT_EQ(byName["eDP-1"]["builtin"], true);

  // Each identifier is one "display_mm" measures, and the main one is what 0 measures.
  for (const auto& [name, each] : byName) {
    const json measured = measure(bridge, {{"display", each["display"]}});
    EXPECT_EQ(measured["w"], each["w"]) << name;
    EXPECT_EQ(measured["pth"], each["pth"]) << name;
    EXPECT_EQ(measured["builtin"], each["builtin"]) << name;
  }
  EXPECT_EQ(measure(bridge, {})["display"], byName["HDMI-1"]["display"]);
}

// The sockets the process holds, counted from its descriptors.
int socketsOf(int pid) {
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) ++count;
  }
  return count;
}

// Sends "display_mm" and a "ping" and returns both answers, each within the time the parent
// may wait for them.
std::pair<json, json> measureAndPing(BridgeProcess& bridge, int id) {
  const auto sent = std::chrono::steady_clock::now();
  bridge.send({{"cmd", "display_mm"}, {"id", id}});
  bridge.send({{"cmd", "ping"}, {"id", id + 1}});
  auto answer = bridge.readEvent(1s);
  auto pong = bridge.readEvent(1s);
  // Waiting on the server took 0.5 s; a loaded machine may add a little to the round trip.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, scaledTimeout(300ms)) << "answer " << id;
  return {answer.value_or(json()), pong.value_or(json())};
}

// A hung server (paused), then a stopped one, holds neither "display_mm" nor the commands after
// it: the answer comes at once with what was last known. One X connection serves it all.
TEST(DisplayMillimetersTest, AHungOrStoppedServerHoldsNothingUpAndTheLastKnownSizesCome) {
  VirtualDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  ASSERT_TRUE(x.xrandr({"--setmonitor", "*DP-1", "1920/527x1080/296+0+0", "screen"}));
  BridgeProcess bridge(onDisplay(x.name()));
  ASSERT_TRUE(bridge.waitFor("ready"));
  const json known = measure(bridge, {{"id", 1}});
  EXPECT_EQ(known["w"], 527.0);
  const auto lastKnown = [&](int id) {
    auto same = known;
    same["id"] = id;
    return same;
  };
  const int sockets = socketsOf(bridge.pid());
  for (int id = 2; id <= 4; ++id) EXPECT_EQ(measure(bridge, {{"id", id}}), lastKnown(id));
  EXPECT_EQ(socketsOf(bridge.pid()), sockets);

  x.signal(SIGSTOP);
  std::this_thread::sleep_for(1500ms);  // the bridge's next look at the server hangs
  EXPECT_EQ(measureAndPing(bridge, 5), std::pair(lastKnown(5), json{{"t", "pong"}, {"id", 6}}));
  x.signal(SIGCONT);
  EXPECT_EQ(measure(bridge, {{"id", 7}}), lastKnown(7));

  x.stop();
  EXPECT_EQ(measureAndPing(bridge, 8), std::pair(lastKnown(8), json{{"t", "pong"}, {"id", 9}}));
  std::this_thread::sleep_for(1500ms);  // it has tried to reconnect, and failed
  EXPECT_EQ(measureAndPing(bridge, 10), std::pair(lastKnown(10), json{{"t", "pong"}, {"id", 11}}));
}

// A server hung before the bridge has read it once: the first "display_mm" waits 0.5 s for the
// first reading, then answers with zeros; while it still hangs, every later one comes at once.
TEST(DisplayMillimetersTest, AServerHungBeforeItsFirstReadingIsWaitedForOnceAndBriefly) {
  VirtualDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  x.signal(SIGSTOP);
  BridgeProcess bridge(onDisplay(x.name()));
  ASSERT_TRUE(bridge.waitFor("ready"));
  const json zeros{{"t", "display_mm"}, {"id", 1},    {"display", 0}, {"w", 0.0},
                   {"h", 0.0},          {"ptw", 0.0}, {"pth", 0.0},   {"builtin", false}};
  const auto timed = [&](int id) {
    const auto sent = std::chrono::steady_clock::now();
    auto expected = zeros;
    expected["id"] = id;
    EXPECT_EQ(measure(bridge, {{"id", id}}), expected);
    return std::chrono::steady_clock::now() - sent;
  };
  const auto first = timed(1);
  EXPECT_GE(first, 500ms);
  EXPECT_LT(first, 500ms + scaledTimeout(300ms));
  for (int id = 2; id <= 3; ++id) EXPECT_LT(timed(id), scaledTimeout(300ms)) << id;
  x.signal(SIGCONT);
}

// Every connection the server drops is freed: restarts of the server leave the bridge's memory
// where it was (a kept connection costs some 50 kB).
TEST(DisplayMillimetersTest, ServerRestartsLeaveTheMemoryWhereItWas) {
  if (memoryFiguresDistorted()) GTEST_SKIP() << "the sanitizer runtime keeps freed memory";
  VirtualDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  BridgeProcess bridge(onDisplay(x.name()));
  ASSERT_TRUE(bridge.waitFor("ready"));
  // Each server gets a monitor of its own width, so its reading shows the bridge is on it.
  const auto restartAndRead = [&](int widthMm) {
    ASSERT_TRUE(x.restart());
    ASSERT_TRUE(x.xrandr(
        {"--setmonitor", "*DP-1", "1920/" + std::to_string(widthMm) + "x1080/296+0+0", "screen"}));
    EXPECT_TRUE(waitUntil([&] { return measure(bridge, {})["w"] == widthMm; }, 5s)) << widthMm;
  };
  constexpr int kSettlingRestarts = 2;
  constexpr int kMeasuredRestarts = 6;
  for (int i = 0; i < kSettlingRestarts; ++i) restartAndRead(500 + i);
  const auto before = bridge.statusKb("VmRSS");
  for (int i = 0; i < kMeasuredRestarts; ++i) restartAndRead(600 + i);
  const auto after = bridge.statusKb("VmRSS");
  ASSERT_TRUE(before && after);
  EXPECT_LT(*after - *before, 128) << *before << " kB, then " << *after << " kB";
}

// A server that goes away while the bridge is still connecting to it (between the setup and the
// first request) ends nothing: the bridge tries again a second later and answers meanwhile.
TEST(DisplayMillimetersTest, AServerGoneWhileTheBridgeConnectsIsTriedAgain) {
  VanishingXServer x;
  ASSERT_FALSE(x.name().empty()) << "no local X socket could be made";
  BridgeProcess bridge(onDisplay(x.name()));
  ASSERT_TRUE(bridge.waitFor("ready"));
  EXPECT_TRUE(waitUntil([&] { return x.connections() >= 2; }, 5s)) << x.connections();
  EXPECT_EQ(measure(bridge, {{"id", 7}})["w"], 0.0);
}

TEST(DisplayMillimetersTest, WithoutAnXDisplayTheAnswerStillComesWithZeros) {
  const json expected{{"t", "display_mm"}, {"id", 3},    {"display", 0}, {"w", 0.0},
                      {"h", 0.0},          {"ptw", 0.0}, {"pth", 0.0},   {"builtin", false}};
  for (const auto& display : {std::optional<std::string>(), std::optional<std::string>(":4711")}) {
    BridgeProcess bridge(onDisplay(display));
    ASSERT_TRUE(bridge.waitFor("ready"));
    EXPECT_EQ(measure(bridge, {{"id", 3}}), expected);
    EXPECT_EQ(measure(bridge, {{"id", 3}, {"display", 0}}), expected);
    bridge.send({{"cmd", "display_list"}, {"id", 4}});
    EXPECT_EQ(bridge.waitFor("display_list"),
              (json{{"t", "display_list"}, {"id", 4}, {"displays", json::array()}}));
  }
}

}  // namespace
}  // namespace quorvel::test
