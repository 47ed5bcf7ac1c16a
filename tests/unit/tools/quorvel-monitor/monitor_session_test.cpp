#include "monitor_session.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace quorvel::monitor {
namespace {

using nlohmann::json;

json connection(const std::string& side, const std::string& id, bool connected = true) {
  return {
      {"t", "joy_conn"}, {"side", side}, {"id", id}, {"name", "Joy-Con"}, {"connected", connected}};
}

std::vector<json> parsed(const std::vector<std::string>& lines) {
  std::vector<json> commands;
  for (const auto& line : lines) commands.push_back(json::parse(line));
  return commands;
}

class Session : public testing::Test {
 protected:
  Session() : session({.port = 47650, .name = "Desk", .lang = "en-US"}) {}
  void event(const json& line, double now = 0) { session.read(line.dump(), now); }
  std::vector<json> press(Key key, double now = 0) { return parsed(session.press(key, now)); }
  json pressOne(Key key, double now = 0) {
    const auto commands = press(key, now);
    EXPECT_EQ(commands.size(), 1u);
    return commands.empty() ? json() : commands[0];
  }

  MonitorSession session;
};

TEST_F(Session, ReadyAsksForTheControllersOnce) {
  // Any version: the session does not read it.
  const auto first = parsed(session.read(R"({"t":"ready","version":"9.8.7","pid":7})", 0));
  EXPECT_EQ(first, std::vector<json>{json({{"cmd", "joy_list"}})});
  EXPECT_TRUE(session.read(R"({"t":"pong","id":1})", 0).empty());
  EXPECT_EQ(session.model().bridgePid, 7);
}

TEST_F(Session, ControllerKeysAddressTheSelectedControllersSide) {
  EXPECT_TRUE(press(Key::rumble).empty());  // no controller: nothing to address
  event(connection("R", "SIM-R"));
  event(connection("L", "SIM-L"));
  EXPECT_EQ(pressOne(Key::rumble),
            json({{"cmd", "rumble"}, {"side", "R"}, {"amp", 0.6}, {"ms", 200}}));
  session.press(Key::nextController, 0);
  EXPECT_EQ(session.selected()->id, "SIM-L");
  const json sequence = pressOne(Key::rumbleSequence);
  EXPECT_EQ(sequence["cmd"], "rumble_seq");
  EXPECT_EQ(sequence["side"], "L");
  EXPECT_EQ(sequence["force"], true);
  ASSERT_TRUE(sequence["seq"].is_array());
  for (const auto& segment : sequence["seq"]) {
    ASSERT_TRUE(segment.size() == 4 || segment.size() == 7) << segment;
    for (const auto& number : segment) EXPECT_TRUE(number.is_number());
  }
  EXPECT_EQ(pressOne(Key::gyro), json({{"cmd", "imu_stream"}, {"side", "L"}, {"on", true}}));
  session.press(Key::nextController, 0);  // wraps round
  EXPECT_EQ(session.selected()->id, "SIM-R");
  session.press(Key::previousController, 0);
  EXPECT_EQ(session.selected()->id, "SIM-L");
  // Selection follows the controller, not its place, when one before it goes.
  event(connection("R", "SIM-R", false));
  EXPECT_EQ(session.selected()->id, "SIM-L");
}

TEST_F(Session, LightsAndHomeLightStepThroughTheirPatterns) {
  event(connection("R", "SIM-R"));
  std::vector<int> masks;
  for (int press_ = 0; press_ < 9; ++press_) {
    const json command = pressOne(Key::lights);
    EXPECT_EQ(command["cmd"], "lights");
    EXPECT_EQ(command["side"], "R");
    masks.push_back(command["mask"]);
  }
  EXPECT_EQ(masks, (std::vector<int>{0x1, 0x3, 0x7, 0xF, 0x9, 0x6, 0xF0, 0x0, 0x1}));
  EXPECT_EQ(session.model().controllers()[0].lights, 0x1);

  std::vector<std::string> modes;
  for (int press_ = 0; press_ < 5; ++press_) modes.push_back(pressOne(Key::homeLight)["mode"]);
  EXPECT_EQ(modes, (std::vector<std::string>{"on", "blink", "breathe", "off", "on"}));
  EXPECT_EQ(session.model().controllers()[0].homeMode, "on");

  // A left Joy-Con has no HOME light: nothing is sent for it.
  event(connection("L", "SIM-L"));
  session.press(Key::nextController, 0);
  EXPECT_TRUE(press(Key::homeLight).empty());
  EXPECT_FALSE(session.model().controllers()[1].homeMode.has_value());
}

// What a command with a side reaches, as the bridge chooses: the Pro Controller stands in for
// a missing Joy-Con, and both controllers of one side are reached.
TEST_F(Session, RecordedSettingsFollowTheBridgesChoiceOfControllers) {
  event(connection("R", "R1"));
  event(connection("R", "R2"));
  event(connection("P", "pro"));
  pressOne(Key::lights);  // on R1, the first
  const auto& all = session.model().controllers();
  EXPECT_EQ(all[0].lights, 0x1);
  EXPECT_EQ(all[1].lights, 0x1);
  EXPECT_FALSE(all[2].lights.has_value());
  session.press(Key::nextController, 0);
  session.press(Key::nextController, 0);
  pressOne(Key::gyro);  // on the Pro Controller: side "P"
  EXPECT_TRUE(all[2].gyroOn);
  EXPECT_FALSE(all[0].gyroOn);
}

// The bridge answers a rumble with nothing, and plays none on a controller at rest: the
// monitor says so rather than leave the key seemingly dead.
TEST_F(Session, ARumbleOnARestingControllerIsSaidToBeRefused) {
  event(connection("R", "SIM-R"));
  pressOne(Key::rumble);
  EXPECT_EQ(session.model().lastNotice, "");
  event({{"t", "joy_motion"}, {"side", "R"}, {"id", "SIM-R"}, {"resting", true}});
  EXPECT_EQ(pressOne(Key::rumble)["cmd"], "rumble");  // still sent: the bridge decides
  EXPECT_EQ(session.model().lastNotice,
            "rumble refused: SIM-R rests (lies still); s plays a sequence that it feels anyway");
}

// A locate flashes every light and then puts back the start-up lights (not a mask set with l).
TEST_F(Session, AfterALocateTheLightsAreTheStartUpOnes) {
  event(connection("R", "SIM-R"));
  event(connection("L", "SIM-L"));
  event(connection("P", "pro"));
  pressOne(Key::lights);
  pressOne(Key::lights);  // 0x3 on the right Joy-Con
  EXPECT_EQ(pressOne(Key::locate, 10.0), json({{"cmd", "joy_find"}, {"seconds", 3.0}}));
  const auto& all = session.model().controllers();
  EXPECT_EQ(all[0].lights, 0x2);
  EXPECT_EQ(all[1].lights, 0x1);
  EXPECT_EQ(all[2].lights, 0x1);
  for (const auto& view : all) EXPECT_EQ(view.locatingUntil, 13.0) << view.id;
}

TEST_F(Session, TheRawPaneShowsEveryLineThenAllButTheGyroThenHides) {
  std::vector<MonitorSession::RawPane> panes;
  for (int press_ = 0; press_ < 4; ++press_) {
    EXPECT_TRUE(press(Key::rawPane).empty());
    panes.push_back(session.rawPane());
  }
  using Pane = MonitorSession::RawPane;
  EXPECT_EQ(panes, (std::vector<Pane>{Pane::all, Pane::withoutGyro, Pane::hidden, Pane::all}));
}

TEST_F(Session, ReceiverSpeechDisplayAndQuitKeys) {
  EXPECT_EQ(pressOne(Key::receiver),
            json({{"cmd", "td_start"}, {"port", 47650}, {"name", "Desk"}}));
  EXPECT_EQ(pressOne(Key::receiver), json({{"cmd", "td_stop"}}));  // before any answer, too
  pressOne(Key::receiver);
  event({{"t", "td_listen"}, {"ok", true}, {"port", 47650}, {"name", "Desk"}});
  EXPECT_EQ(pressOne(Key::receiver), json({{"cmd", "td_stop"}}));
  event({{"t", "td_listen"}, {"ok", false}, {"stopped", true}});
  EXPECT_EQ(pressOne(Key::receiver)["cmd"], "td_start");

  EXPECT_EQ(pressOne(Key::talk),
            json({{"cmd", "asr_start"}, {"lang", "en-US"}, {"target", "monitor"}}));
  EXPECT_EQ(pressOne(Key::talk), json({{"cmd", "asr_stop"}}));
  EXPECT_EQ(pressOne(Key::talk)["cmd"], "asr_start");
  // A session the bridge ended by itself (no model) leaves space to start again.
  event({{"t", "asr"}, {"state", "error"}, {"error", "recognizer_unavailable"}});
  EXPECT_EQ(pressOne(Key::talk)["cmd"], "asr_start");
  event({{"t", "asr"}, {"state", "final"}, {"text", ""}});
  EXPECT_EQ(pressOne(Key::talk)["cmd"], "asr_start");

  EXPECT_EQ(pressOne(Key::displaySizes), json({{"cmd", "display_mm"}, {"id", 1}, {"display", 0}}));
  EXPECT_TRUE(press(Key::displaySizes).empty());  // hides the answer
  EXPECT_EQ(pressOne(Key::displaySizes)["id"], 2);

  EXPECT_TRUE(press(Key::rawPane).empty());
  EXPECT_EQ(session.rawPane(), MonitorSession::RawPane::all);
  EXPECT_FALSE(session.quitting());
  EXPECT_EQ(pressOne(Key::quit), json({{"cmd", "quit"}}));
  EXPECT_TRUE(session.quitting());
  EXPECT_TRUE(session.model().raw().back().sent);
}

TEST_F(Session, GyroStreamIsRenewedBeforeItsTwentySecondsRunOut) {
  event(connection("R", "SIM-R"));
  EXPECT_FALSE(session.nextDue().has_value());
  pressOne(Key::gyro, 100.0);
  ASSERT_TRUE(session.nextDue().has_value());
  EXPECT_LT(*session.nextDue() - 100.0, 20.0);
  EXPECT_TRUE(session.tick(100.0 + 14.9).empty());
  EXPECT_EQ(parsed(session.tick(*session.nextDue())),
            std::vector<json>{json({{"cmd", "imu_stream"}, {"side", "R"}, {"on", true}})});
  // A second right Joy-Con joins the running stream at once.
  event(connection("R", "SIM-R2"), 117.0);
  EXPECT_EQ(session.nextDue(), 117.0);
  EXPECT_EQ(parsed(session.tick(117.0)),
            std::vector<json>{json({{"cmd", "imu_stream"}, {"side", "R"}, {"on", true}})});
  EXPECT_TRUE(session.model().controllers()[1].gyroOn);
  event(connection("L", "SIM-L"), 118.0);  // no stream runs on its side
  EXPECT_TRUE(session.tick(118.0).empty());
  EXPECT_EQ(pressOne(Key::gyro, 120.0),
            json({{"cmd", "imu_stream"}, {"side", "R"}, {"on", false}}));
  EXPECT_FALSE(session.nextDue().has_value());
  EXPECT_TRUE(session.tick(200.0).empty());
}

// Keys, controllers coming and going and the loop's wake-ups in a random order: whenever a
// side's stream is on (its last "imu_stream" said true), the loop, waking no later than
// nextDue says, renews it within 20 s; a tick never turns a stream on that was off.
TEST_F(Session, RandomInterleavingNeverLetsAStreamLapse) {
  std::mt19937 random(25);
  const std::vector<std::string> sides{"L", "R", "P"};
  std::map<std::string, double> lastOn;  // side -> time of its last "on"
  std::map<std::string, bool> on;
  const auto record = [&](const std::vector<std::string>& lines, double now, bool fromTick) {
    for (const auto& command : parsed(lines)) {
      if (command["cmd"] != "imu_stream") continue;
      const std::string side = command["side"];
      if (command["on"] == true) {
        if (fromTick) {
          EXPECT_TRUE(on[side]) << "a tick turned " << side << " on";
        }
        lastOn[side] = now;
      }
      on[side] = command["on"];
    }
  };
  const auto hasSide = [&](const std::string& side) {
    for (const auto& view : session.model().controllers())
      if (view.side == side) return true;
    return false;
  };
  double now = 0;
  int controllers = 0;
  for (int step = 0; step < 3000; ++step) {
    const auto due = session.nextDue();
    const double wake = now + std::uniform_real_distribution<double>(0, 3)(random);
    now = due ? std::min(wake, std::max(now, *due)) : wake;
    record(session.tick(now), now, true);
    for (const auto& [side, running] : on) {
      // A side whose last controller left is given up: nothing of it is left to stream.
      if (running && !hasSide(side)) on[side] = false;
      if (on[side]) {
        EXPECT_LT(now - lastOn[side], MonitorSession::kGyroStreamSeconds) << side;
      }
    }
    const auto& all = session.model().controllers();
    switch (random() % 6) {
      case 0:
        event(connection(sides[random() % 3], "c" + std::to_string(controllers++)), now);
        break;
      case 1:
        if (!all.empty()) {
          const auto& leaving = all[random() % all.size()];
          event(connection(leaving.side, leaving.id, false), now);
        }
        break;
      case 2:
        session.press(Key::nextController, now);
        break;
      default:
        record(session.press(Key::gyro, now), now, false);
        break;
    }
  }
  EXPECT_GT(lastOn.size(), 1u);  // the run did stream
}

}  // namespace
}  // namespace quorvel::monitor
