// Strict mode through the real bridge: one "warning" for each command that was accepted but is
// most likely a mistake, none for a correct one, none at all without --strict; and a "code" on
// the notices whether strict or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/joycon/controller_rig.h"
#include "support/udp_test_peer.h"

namespace quorvel::test {
namespace {

using Json = nlohmann::json;

// Sends the command and a ping after it; the warnings written before the pong.
std::vector<Json> warningsOf(BridgeProcess& bridge, const std::string& line, int pingId) {
  bridge.writeLine(line);
  bridge.send({{"cmd", "ping"}, {"id", pingId}});
  std::vector<Json> warnings;
  while (auto event = bridge.readEvent()) {
    if ((*event)["t"] == "pong" && (*event)["id"] == pingId) break;
    if ((*event)["t"] == "warning") warnings.push_back(*event);
    if ((*event)["t"] == "td_listen" && (*event)["ok"] == true) bridge.send({{"cmd", "td_stop"}});
  }
  return warnings;
}

struct Mistake {
  const char* line;
  const char* cmd;
};

// Each with a right Joy-Con connected and in the hand.
constexpr Mistake kMistakes[] = {
    {R"({"cmd":"rumble","side":"R","amp":"0.6"})", "rumble"},
    {R"({"cmd":"rumble","side":"R","ampl":0.6})", "rumble"},
    {R"({"cmd":"rumble","side":"r"})", "rumble"},
    {R"({"cmd":"home_led","side":"R","mode":"Breathe"})", "home_led"},
    {R"({"cmd":"imu_stream","side":"R","on":1})", "imu_stream"},
    {R"({"cmd":"td_start","port":"80x"})", "td_start"},
};
constexpr const char* kCorrect[] = {
    R"({"cmd":"rumble","side":"R","amp":0.6})",
    R"({"cmd":"home_led","side":"R","mode":"breathe"})",
    R"({"cmd":"imu_stream","side":"R","on":false})",
    R"({"cmd":"lights","side":"R","mask":3})",
};

class StrictModeTest : public ::testing::TestWithParam<bool> {};

TEST_P(StrictModeTest, OneWarningForEachMistakeNoneForACorrectCommandNoneWithoutStrict) {
  const OffProtocolCommands offProtocol;  // the mistakes are the point
  const bool strict = GetParam();
  BridgeProcess::Options options;
  if (strict) options.args = {"--strict"};
  ControllerRig rig(options);
  auto simulator = rig.connect({"--serial", "SIM-R"});
  simulator->command("rotate z 30");  // in the hand: a rumble plays
  ASSERT_TRUE(rig.waitFor("joy", "SIM-R"));
  int pingId = 0;
  for (const auto& mistake : kMistakes) {
    const auto warnings = warningsOf(rig.bridge(), mistake.line, ++pingId);
    if (!strict) {
      EXPECT_TRUE(warnings.empty()) << mistake.line;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << mistake.line;
    EXPECT_EQ(warnings[0]["cmd"], mistake.cmd);
    EXPECT_FALSE(warnings[0]["msg"].get<std::string>().empty());
    EXPECT_EQ(warnings[0].size(), 3u) << warnings[0];
  }
  for (const char* line : kCorrect)
    EXPECT_TRUE(warningsOf(rig.bridge(), line, ++pingId).empty()) << line;

  // Lying on the table, the controller rests, and a rumble is refused.
  simulator->command("flat");
  ASSERT_TRUE(rig.waitUntil(
      [](const Json& event) { return event["t"] == "joy_motion" && event["resting"] == true; },
      8s));
  const auto refused =
      warningsOf(rig.bridge(), R"({"cmd":"rumble","side":"R","amp":0.6})", ++pingId);
  EXPECT_EQ(refused.size(), strict ? 1u : 0u);
  if (strict && !refused.empty()) {
    EXPECT_NE(refused[0]["msg"].get<std::string>().find("rest"), std::string::npos) << refused[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, StrictModeTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Strict" : "Default"; });

TEST(StrictMode, ATakenUdpPortsNoticeCarriesItsCodeWithoutIt) {
  BridgeProcess::Options options;
  options.env["QUORVEL_BRIDGE_NO_JOY"] = "1";
  BridgeProcess bridge(options);
  ASSERT_TRUE(bridge.waitFor("ready"));
  TestPeer holder;  // a socket without address reuse holds the port
  bridge.send({{"cmd", "td_start"}, {"port", holder.port()}, {"name", "Desk"}});
  const auto log = bridge.waitFor("log");
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)["code"], "udp_port_taken");
  EXPECT_EQ((*log)["msg"], "原深感：端口 " + std::to_string(holder.port()) +
                               " 开不了（Address already in use），换随机端口");
  bridge.send({{"cmd", "td_stop"}});
}

}  // namespace
}  // namespace quorvel::test
