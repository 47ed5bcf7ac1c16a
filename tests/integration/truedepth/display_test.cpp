// "display_mm" from the real bridge, against a virtual X server with RandR monitors, and with
// no X display at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/process/child_process.h"
#include "support/bridge_process.h"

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
    // The server is told the descriptor by number, so keepFd has to carry that same one across
    // exec.
    server_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        .argv = {"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-noreset", "-nolisten",
                 "tcp", "-screen", "0", "3840x1080x24"},
        .keepFd = pipeFds[1],
        .stopGrace = ChildProcess::kDaemonGrace});
    ::close(pipeFds[1]);
    // With the parent's write end closed, a server that dies without writing ends the read with
    // end of file instead of blocking it. The newline ends the number, so the server may keep its
    // end open.
    std::string number;
    char c;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipeFds[0]);
    // A server that reports 99 becomes ":99"; one that reports nothing leaves the name empty,
    // which the test takes as a failed start.
    if (!number.empty()) name_ = ":" + number;
  }
  const std::string& name() const { return name_; }

  // Setting DISPLAY through env affects only this client, not the test process or the bridge.
  bool xrandr(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"env", "DISPLAY=" + name_, "xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runAndRead(argv).has_value();
  }
  // Returns the identifier as xrandr prints it, in hexadecimal, or an empty string when the output
  // is not listed as connected.
  std::string outputId(const std::string& output) const {
    const auto verbose = runAndRead({"env", "DISPLAY=" + name_, "xrandr", "--verbose"});
    if (!verbose) return {};
    const auto at = verbose->find(output + " connected");
    // The search starts at the output's own heading, so it skips identifiers listed earlier.
    // "Identifier: " is 12 characters long, hence the 12 in the substr below: "Identifier: 0x3f"
    // gives "0x3f".
    const auto id = verbose->find("Identifier: ", at);
    return at == std::string::npos || id == std::string::npos
               ? std::string()
               : verbose->substr(id + 12, verbose->find('\n', id) - id - 12);
  }

 private:
  // Owns the server, so the display lasts as long as this object.
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
};

// Takes the command by value, so adding "cmd" leaves the caller's object alone. Without an answer
// it records a failure naming the command and returns a null json.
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
    // Removes the variable altogether, which is a different case from a DISPLAY that names a
    // server nobody runs.
    options.unsetEnv = {"DISPLAY"};
  }
  return options;
}

TEST(DisplayMillimetersTest, MonitorsReportMillimetresPixelsAndThePrimary) {
  VirtualDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  // The one output "screen" belongs to DP-1; HDMI-1 (primary) and eDP-1 have none.
  ASSERT_TRUE(x.xrandr({"--setmonitor", "DP-1", "1920/527x1080/296+0+0", "screen"}));
  // The geometry is width in pixels/millimetres, then height likewise, then the offset: 1920
  // pixels over 600 mm, starting at x = 1920, right of DP-1. The asterisk marks the primary.
  ASSERT_TRUE(x.xrandr({"--setmonitor", "*HDMI-1", "1920/600x1080/340+1920+0", "none"}));
  ASSERT_TRUE(x.xrandr({"--setmonitor", "eDP-1", "1280/302x800/189+0+1080", "none"}));
  // Base 16 accepts the 0x prefix; an empty string makes stoul throw, which also fails the test.
  const uint32_t screenOutput = std::stoul(x.outputId("screen"), nullptr, 16);
  ASSERT_NE(screenOutput, 0u);

  BridgeProcess bridge(onDisplay(x.name()));
  ASSERT_TRUE(bridge.waitFor("ready"));

  // No "display" is given, so the primary must answer. It has no output, yet its id must be
  // non-zero and differ from the output id that stands for DP-1.
  const json primary = measure(bridge, {{"id", 4}});
  EXPECT_EQ(primary["id"], 4);
  EXPECT_NE(primary["display"], 0);
  EXPECT_NE(primary["display"], screenOutput);
  EXPECT_EQ(primary["w"], 600.0);
  EXPECT_EQ(primary["h"], 340.0);
  EXPECT_EQ(primary["ptw"], 1920.0);
  EXPECT_EQ(primary["pth"], 1080.0);
  EXPECT_EQ(primary["builtin"], false);
  // -1 also selects the primary, and the id the bridge reported must work as a request of its own.
  EXPECT_EQ(measure(bridge, {{"id", 5}, {"display", -1}})["display"], primary["display"]);
  EXPECT_EQ(measure(bridge, {{"display", primary["display"]}})["w"], 600.0);

  // A monitor with an output is asked for by that output's id. Comparing the whole object also
  // catches a missing or extra field.
  EXPECT_EQ(measure(bridge, {{"id", 6}, {"display", screenOutput}}),
            (json{{"t", "display_mm"},
                  {"id", 6},
                  {"display", screenOutput},
                  {"w", 527.0},
                  {"h", 296.0},
                  {"ptw", 1920.0},
                  {"pth", 1080.0},
                  {"builtin", false}}));

  // 4000000000 fits an unsigned 32-bit number but not a signed one (at most 2147483647), so the
  // echo shows that the id is not narrowed. An unknown id gets zero sizes, not the primary's.
  EXPECT_EQ(measure(bridge, {{"id", 7}, {"display", 4000000000u}}), (json{{"t", "display_mm"},
                                                                          {"id", 7},
                                                                          {"display", 4000000000u},
                                                                          {"w", 0.0},
                                                                          {"h", 0.0},
                                                                          {"ptw", 0.0},
                                                                          {"pth", 0.0},
                                                                          {"builtin", false}}));

  // With the built-in panel primary, 0 names it and it says so.
  ASSERT_TRUE(x.xrandr({"--delmonitor", "HDMI-1"}));
  ASSERT_TRUE(x.xrandr({"--delmonitor", "eDP-1"}));
  // Defined again under the same name and geometry, now with the asterisk. The bridge has been
  // running since before this change, so its next answer must reflect the new layout.
  ASSERT_TRUE(x.xrandr({"--setmonitor", "*eDP-1", "1280/302x800/189+0+1080", "none"}));
  // An empty request has neither "id" nor "display"; measure adds only "cmd".
  const json panel = measure(bridge, {});
  EXPECT_EQ(panel["w"], 302.0);
  EXPECT_EQ(panel["pth"], 800.0);
  EXPECT_EQ(panel["builtin"], true);
}

TEST(DisplayMillimetersTest, WithoutAnXDisplayTheAnswerStillComesWithZeros) {
  const json expected{{"t", "display_mm"}, {"id", 3},    {"display", 0}, {"w", 0.0},
                      {"h", 0.0},          {"ptw", 0.0}, {"pth", 0.0},   {"builtin", false}};
  // The first case has no DISPLAY at all, the second names a display on which no server is
  // expected.
  for (const auto& display : {std::optional<std::string>(), std::optional<std::string>(":4711")}) {
    // The environment is fixed when the process starts, so each case needs its own bridge.
    BridgeProcess bridge(onDisplay(display));
    ASSERT_TRUE(bridge.waitFor("ready"));
    EXPECT_EQ(measure(bridge, {{"id", 3}}), expected);
    // An explicit 0 must give the same answer as leaving "display" out.
    EXPECT_EQ(measure(bridge, {{"id", 3}, {"display", 0}}), expected);
  }
}

}  // namespace
}  // namespace quorvel::test
