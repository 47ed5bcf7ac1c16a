/*
 * Feeds JSON lines to a MonitorModel and checks the state it derives from them: controllers,
 * receiver, speech, notices and the raw pane. A test builds its own model, sends events through
 * readLine (or feed, which serializes a json value first) and reads the result back through
 * accessors and public members. Time is an argument of readLine and age, so rates over a second
 * and the forgetting of peers are tested without waiting. Controllers are announced by a
 * connection event first, since later events are matched to them by id.
 */
#include "monitor_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "controller_buttons.h"

namespace quorvel::monitor {
namespace {

using nlohmann::json;

void feed(MonitorModel& model, const json& event, double now = 0) {
  model.readLine(event.dump(), now);
}

json connection(const std::string& side, const std::string& id, bool connected = true) {
  return {
      {"t", "joy_conn"}, {"side", side}, {"id", id}, {"name", "Joy-Con"}, {"connected", connected}};
}

// Goes through the button table of the view's side, so a bit without an entry there adds no name.
// The set makes the comparison independent of the table's order.
std::set<std::string> pressedNames(const ControllerView& view) {
  std::set<std::string> names;
  for (const auto& button : buttonsOf(view.side))
    if ((view.buttons & button.mask) != 0) names.emplace(button.name);
  return names;
}

TEST(MonitorModel, ControllersFollowArrivalListingAndDeparture) {
  MonitorModel model;
  feed(model, connection("R", "SIM-R"));
  feed(model, connection("L", "SIM-L"));
  feed(model, connection("R", "SIM-R"));  // "joy_list" repeats a known one
  // ASSERT rather than EXPECT, because the next lines index into the list. The repeated "R"
  // neither adds an entry nor moves the first one from index 0.
  ASSERT_EQ(model.controllers().size(), 2u);
  EXPECT_EQ(model.controllers()[0].id, "SIM-R");
  EXPECT_EQ(model.controllers()[1].side, "L");

  feed(model, {{"t", "joy_motion"}, {"side", "L"}, {"id", "SIM-L"}, {"resting", true}});
  EXPECT_TRUE(model.find("SIM-L")->resting);

  feed(model, connection("R", "SIM-R", false));
  ASSERT_EQ(model.controllers().size(), 1u);
  EXPECT_EQ(model.find("SIM-R"), nullptr);
}

// The bits of "b" as the line protocol assigns them, read back through each side's names.
TEST(MonitorModel, ButtonBitsReadAsTheButtonsOfTheirSide) {
  struct Case {
    std::string side;
    uint32_t bits;
    std::set<std::string> pressed;
  };
  // The masks add up: 136 is 0x80 | 0x8, which a right Joy-Con reads as ZR and A. The same bit can
  // be a button on one side and nothing on another, so the side is part of each case.
  const Case cases[] = {
      {"R", 136, {"A", "ZR"}},
      {"R", 0x1 | 0x2 | 0x4, {"Y", "X", "B"}},
      {"R", 0x10 | 0x20 | 0x200 | 0x400 | 0x1000, {"SR", "SL", "Plus", "RStick", "Home"}},
      {"L", 0x800000 | 0x100, {"ZL", "Minus"}},
      {"L", 0x100000 | 0x200000, {"SR", "SL"}},
      {"L", 0x10000 | 0x20000 | 0x40000 | 0x80000, {"Down", "Up", "Right", "Left"}},
      {"L", 0x800 | 0x2000 | 0x400000, {"LStick", "Capture", "L"}},
      {"L", 0x8, {}},     // a right Joy-Con's A is not a left Joy-Con's button
      {"R", 0x8000, {}},  // the charging grip bit is no button
      {"P", 0x1000 | 0x20000 | 0x100, {"Home", "Up", "Minus"}},
      {"P", 0x10 | 0x20 | 0x100000, {}},  // a Pro Controller has no SL or SR
  };
  for (const auto& c : cases) {
    MonitorModel model;
    feed(model, connection(c.side, "c"));
    feed(model, {{"t", "joy"},
                 {"side", c.side},
                 {"id", "c"},
                 {"b", c.bits},
                 {"lx", 0},
                 {"ly", 0},
                 {"rx", 0},
                 {"ry", 0},
                 {"bat", 4},
                 {"chg", false}});
    EXPECT_EQ(pressedNames(model.controllers()[0]), c.pressed) << c.side << " " << c.bits;
  }
  // The sizes catch an entry gained or lost that no case above presses. 18 is 11 + 11 less the SL
  // and SR of both Joy-Cons.
  EXPECT_EQ(buttonsOf("L").size(), 11u);
  EXPECT_EQ(buttonsOf("R").size(), 11u);
  EXPECT_EQ(buttonsOf("P").size(), 18u);
  EXPECT_TRUE(buttonsOf("left").empty());
}

TEST(MonitorModel, StateEventSetsSticksAndBattery) {
  MonitorModel model;
  feed(model, connection("P", "pro"));
  // Bound once and read after later events, so the test relies on the entry staying in place while
  // no controller comes or goes.
  const auto& view = model.controllers()[0];
  // No battery level is known until a state event brings one, which an optional tells apart from a
  // level of 0.
  EXPECT_FALSE(view.battery.has_value());
  feed(model, {{"t", "joy"},
               {"side", "P"},
               {"id", "pro"},
               {"b", 0},
               {"lx", -1.0},
               {"ly", 0.5},
               {"rx", 0.25},
               {"ry", -0.75},
               {"bat", 2},
               {"chg", true}});
  // Exact comparison is sound here: -1, 0.5, 0.25 and -0.75 have exact binary values and survive
  // the trip through JSON text.
  EXPECT_EQ(view.lx, -1.0);
  EXPECT_EQ(view.ly, 0.5);
  EXPECT_EQ(view.rx, 0.25);
  EXPECT_EQ(view.ry, -0.75);
  EXPECT_EQ(view.battery, 2);
  EXPECT_TRUE(view.charging);
  // Another controller's event changes nothing here.
  feed(model, {{"t", "joy"}, {"side", "R"}, {"id", "other"}, {"b", 8}, {"bat", 4}});
  EXPECT_EQ(view.buttons, 0u);
}

TEST(MonitorModel, LinesThatAreNotEventsChangeNothingButTheRawPane) {
  MonitorModel model;
  feed(model, connection("R", "SIM-R"));
  // Broken in different ways: no JSON, JSON that is no object, known events whose fields have the
  // wrong type, a type that is no string, and an event without its fields. The string "false" must
  // not count as a departure, or the controller would be gone below.
  const char* lines[] = {
      "not json",
      "[1,2]",
      R"({"t":"joy","id":"SIM-R","b":"8","lx":"x","bat":"full","chg":1})",
      R"({"t":"joy_conn","id":"SIM-R","connected":"false"})",
      R"({"t":"joy_gyro","id":"SIM-R","yaw":"9"})",
      R"({"t":7})",
      R"({"t":"td_pkt"})",
  };
  for (const char* line : lines) model.readLine(line, 0);
  ASSERT_EQ(model.controllers().size(), 1u);
  const auto& view = model.controllers()[0];
  EXPECT_EQ(view.buttons, 0u);
  EXPECT_EQ(view.lx, 0.0);
  EXPECT_FALSE(view.battery.has_value());
  EXPECT_EQ(view.pointer.cell(), (CursorCell{GyroPointer::kColumns / 2, GyroPointer::kRows / 2}));
  // One more than the lines above, because the connection event is kept in the raw pane too.
  ASSERT_EQ(model.raw().size(), std::size(lines) + 1);
  EXPECT_EQ(model.raw().back().text, R"({"t":"td_pkt"})");
  EXPECT_FALSE(model.raw().back().sent);
}

TEST(MonitorModel, GyroIncrementsMoveThePointerAndGiveRatesOfTheLastSecond) {
  MonitorModel model;
  feed(model, connection("R", "SIM-R"));
  auto& view = model.controllers()[0];
  // 90 degrees a second to the right: 1.35 every 15 ms, 67 events in the second.
  double now = 0;
  // 1.35 is 90 * 0.015. The 67 events span 66 * 0.015 = 0.99 s, so they fit in one window. The
  // loop leaves now one step past the last event, hence the now - 0.015 below.
  for (int event = 0; event < 67; ++event, now += 0.015)
    feed(model, {{"t", "joy_gyro"}, {"id", "SIM-R"}, {"yaw", 1.35}, {"pitch", 0.0}}, now);
  EXPECT_NEAR(view.yawRate.perSecond(now - 0.015), 67 * 1.35, 1e-9);
  EXPECT_NEAR(view.pitchRate.perSecond(now - 0.015), 0, 1e-9);
  EXPECT_EQ(view.gyroEvents.perSecond(now - 0.015), 67);
  // The last event is 1.015 s old at this moment, just outside the window.
  EXPECT_EQ(view.yawRate.perSecond(now + 1.0), 0);  // nothing in the last second

  // 90 degrees to the right runs into the right edge and stays there, on the middle row.
  EXPECT_EQ(view.pointer.cell(), (CursorCell{GyroPointer::kColumns - 1, 1}));
  // The trail is the cells passed just before, in order, ending next to the cursor.
  const auto& trail = view.pointer.trail();
  ASSERT_EQ(trail.size(), GyroPointer::kTrailLength);
  EXPECT_EQ(trail.back(), (CursorCell{GyroPointer::kColumns - 2, 1}));
  // Columns kColumns - 7 to kColumns - 2 are six cells, so the 6 written here goes with
  // kTrailLength and has to change with it.
  EXPECT_EQ(trail.front(), (CursorCell{GyroPointer::kColumns - 1 - 6, 1}));

  // Turning up (positive pitch) moves up a row after 4 degrees, not before.
  view.pointer.recentre();
  // Moves add up: 1.9 degrees stays in the row and 1.9 + 0.2 = 2.1 leaves it. Recentring puts the
  // pointer mid-cell, so the border is half a row away, about 2 of the 4 degrees.
  view.pointer.move(0, 1.9);
  EXPECT_EQ(view.pointer.cell().row, 1);
  view.pointer.move(0, 0.2);
  EXPECT_EQ(view.pointer.cell().row, 0);
  view.pointer.move(-1.1, 0);  // and a turn to the left moves left
  EXPECT_EQ(view.pointer.cell(), (CursorCell{GyroPointer::kColumns / 2 - 1, 0}));
}

TEST(MonitorModel, ReceiverShowsPortNamesAndEachPeer) {
  MonitorModel model;
  feed(model, {{"t", "td_listen"}, {"ok", true}, {"port", 50123}, {"name", "Desk"}});
  feed(model, {{"t", "td_service"}, {"name", "Desk #2"}});
  EXPECT_TRUE(model.receiver.listening);
  EXPECT_EQ(model.receiver.port, 50123);
  // The name asked for and the name advertised are kept apart: the td_service event changes the
  // second and leaves this one.
  EXPECT_EQ(model.receiver.name, "Desk");
  EXPECT_EQ(model.receiver.advertised, "Desk #2");

  for (int datagram = 0; datagram < 5; ++datagram)
    feed(model, {{"t", "td_pkt"}, {"ep", "127.0.0.1:4000"}, {"d", "a" + std::to_string(datagram)}},
         0.1 * datagram);
  feed(model, {{"t", "td_pkt"}, {"ep", "[::1]:4001"}, {"d", "{\"x\":1}"}}, 0.5);
  // A reference to the model's own list, so the checks after age() and after the stop see peers
  // removed from it.
  auto& peers = model.receiver.peers;
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].ep, "127.0.0.1:4000");
  EXPECT_EQ(peers[0].datagrams, 5u);
  EXPECT_EQ(peers[0].lastText, "a4");
  // The five datagrams came at 0.0 to 0.4 s, so they all lie within the second before 0.5.
  EXPECT_EQ(peers[0].arrivals.perSecond(0.5), 5);
  EXPECT_EQ(peers[1].lastText, "{\"x\":1}");

  // Forgotten 20 s after its last datagram, as the bridge forgets it.
  model.age(20.45);
  // At 20.45 the first peer has been silent for 20.05 s, since 0.4, and goes; the second for 19.95
  // s, since 0.5, and stays.
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].ep, "[::1]:4001");

  feed(model, {{"t", "td_listen"}, {"ok", false}, {"stopped", true}});
  EXPECT_FALSE(model.receiver.listening);
  EXPECT_TRUE(peers.empty());
  feed(model, {{"t", "td_listen"}, {"ok", false}, {"error", "Address already in use"}});
  EXPECT_EQ(model.receiver.error, "Address already in use");
}

TEST(MonitorModel, NoticesAreShownInEnglishUnlessChineseIsWanted) {
  // The English text is not a fixed string per code: the details in the message, such as "Joy-Con
  // (L)", "-13" and "PING", are carried over into it.
  const struct {
    json event;
    std::string english;
  } cases[] = {
      {{{"t", "log"}, {"msg", "打开 Joy-Con (L) 失败: -13"}, {"code", "controller_open_failed"}},
       "opening Joy-Con (L) failed: -13"},
      {{{"t", "error"}, {"id", 3}, {"msg", "未知命令 PING"}, {"code", "unknown_command"}},
       "unknown command PING"},
      // A notice of a newer bridge, or one without its code, stays as written.
      {{{"t", "log"}, {"msg", "新的通知"}, {"code", "newer_notice"}}, "新的通知"},
      {{{"t", "log"}, {"msg", "未知命令 PING"}}, "未知命令 PING"},
  };
  for (const bool chinese : {false, true}) {
    for (const auto& c : cases) {
      MonitorModel model;
      // Set before the event is read; nothing here covers a notice already held when the flag
      // changes.
      model.chineseNotices = chinese;
      feed(model, c.event);
      EXPECT_EQ(model.lastNotice, chinese ? c.event["msg"].get<std::string>() : c.english);
    }
  }
  // A fresh model whose flag is left alone, so this also shows that English is the default. The
  // receiver's error is translated by its code just as a notice is.
  MonitorModel model;
  feed(model, {{"t", "td_listen"},
               {"ok", false},
               {"error", "开监听失败：Too many open files"},
               {"code", "listener_unavailable"}});
  EXPECT_EQ(model.receiver.error, "cannot open the listener: Too many open files");
}

TEST(MonitorModel, SpeechFollowsItsSession) {
  MonitorModel model;
  // Takes the event by value because it adds the fields shared by every speech event before
  // feeding it.
  const auto asr = [&](json event) {
    event["t"] = "asr";
    event["target"] = "monitor";
    feed(model, event);
  };
  asr({{"state", "listening"}, {"onDevice", true}});
  EXPECT_EQ(model.speech.state, "listening");
  asr({{"state", "partial"}, {"text", "hello"}});
  // A partial result is no state of its own: it updates the text while the session goes on
  // listening.
  EXPECT_EQ(model.speech.state, "listening");
  EXPECT_EQ(model.speech.partial, "hello");
  asr({{"state", "final"}, {"text", "hello world"}});
  EXPECT_EQ(model.speech.state, "idle");
  EXPECT_EQ(model.speech.finalText, "hello world");
  // The final text replaces the partial one, which must not linger beside it.
  EXPECT_EQ(model.speech.partial, "");
  asr({{"state", "error"}, {"error", "recognizer_unavailable"}});
  EXPECT_EQ(model.speech.state, "error");
  EXPECT_EQ(model.speech.error, "recognizer_unavailable");
  // An error ends the session but keeps the last finished text.
  EXPECT_EQ(model.speech.finalText, "hello world");
}

TEST(MonitorModel, RawPaneKeepsTheLatestLinesBothWays) {
  MonitorModel model;
  model.wrote(R"({"cmd":"ping"})");
  // With the command written first this makes kRawLines + 1 lines, one more than the pane holds,
  // so exactly the oldest is dropped.
  for (std::size_t line = 0; line < MonitorModel::kRawLines; ++line)
    model.readLine(R"({"t":"pong","id":)" + std::to_string(line) + "}", 0);
  ASSERT_EQ(model.raw().size(), MonitorModel::kRawLines);
  EXPECT_EQ(model.raw().front().text, R"({"t":"pong","id":0})");  // the command fell out
  model.wrote(R"({"cmd":"quit"})");
  EXPECT_TRUE(model.raw().back().sent);
  // Written and read lines share one limit: the quit command pushed out the pong with id 0.
  EXPECT_EQ(model.raw().front().text, R"({"t":"pong","id":1})");
}

// However fast the gyro streams, the other lines of the last while stay to be read.
TEST(MonitorModel, RawLinesWithoutTheGyroOutlastAGyroFlood) {
  MonitorModel model;
  model.wrote(R"({"cmd":"imu_stream","on":true})");
  model.readLine(R"({"t":"pong","id":3})", 0);
  model.readLine("not json", 0);
  const std::string gyro = R"({"t":"joy_gyro","side":"R","id":"SIM-R","yaw":0.1,"pitch":0.0})";
  // Twice the limit, so that raw() is left with gyro lines alone.
  for (std::size_t line = 0; line < 2 * MonitorModel::kRawLines; ++line) model.readLine(gyro, 0);
  EXPECT_EQ(model.raw().size(), MonitorModel::kRawLines);
  EXPECT_EQ(model.raw().front().text, gyro);
  // Holds lines that raw() has already dropped, so it cannot be had by filtering raw() when it is
  // shown; it needs a store of its own.
  const auto& others = model.rawWithoutGyro();
  ASSERT_EQ(others.size(), 3u);
  EXPECT_TRUE(others[0].sent);
  EXPECT_EQ(others[1].text, R"({"t":"pong","id":3})");
  EXPECT_EQ(others[2].text, "not json");
}

}  // namespace
}  // namespace quorvel::monitor
