// Controllers through the real binary: the bridge listens on a virtual HID socket and
// quorvel-joycon-sim processes play the controllers, printing what the bridge sends them.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "integration/joycon/controller_rig.h"

namespace quorvel::test {
namespace {

using Json = nlohmann::json;

const std::string kQuiet = "00014040";  // the quiet frame

// Gives the whole event, and the tests compare it with ==, so a missing, extra or differently
// typed field fails just as a wrong value does.
Json joyConn(const char* side, const char* id, const char* name, bool connected) {
  return {{"t", "joy_conn"}, {"side", side}, {"id", id}, {"name", name}, {"connected", connected}};
}

// A left Joy-Con "l", a right Joy-Con "r" and a Pro Controller "p", each through its start-up.
struct OneOfEachSide {
  // Each pointer owns its simulator process, so the controllers stay connected for as long as the
  // test keeps this struct.
  std::unique_ptr<Simulator> left, right, pro;
};

// Returns void because gtest's ASSERT_ macros need that, and a failed one leaves only this
// function. Callers therefore wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well. All three
// connect before the first wait, so their start-ups overlap instead of adding up. The left one
// passes true because it has no HOME light to mark its last step.
void connectOneOfEachSide(ControllerRig& rig, OneOfEachSide& sims) {
  sims.left = rig.connect({"--side", "L", "--serial", "l"});
  sims.right = rig.connect({"--side", "R", "--serial", "r"});
  sims.pro = rig.connect({"--side", "P", "--serial", "p"});
  ASSERT_TRUE(sims.left->waitForStartUp(true));
  ASSERT_TRUE(sims.right->waitForStartUp());
  ASSERT_TRUE(sims.pro->waitForStartUp());
}

TEST(Controllers, ArrivalThenTheStartUpSequenceInOrderAndPaced) {
  ControllerRig rig;
  auto right = rig.connect({"--side", "R", "--serial", "R-1"});
  EXPECT_EQ(rig.waitFor("joy_conn"), joyConn("R", "R-1", "Joy-Con (R)", true));

  // waitUntil drops the lines before a match, so other kinds of line in between do not disturb the
  // sequence. A subcommand that never comes ends the loop through the assertion, which tells how
  // many had arrived.
  std::vector<Json> subcommands;
  while (subcommands.size() < 12) {
    auto line = right->waitUntil([](const Json& l) { return l["t"] == "subcommand"; });
    ASSERT_TRUE(line) << "only " << subcommands.size() << " subcommands";
    subcommands.push_back(*line);
  }
  // The 0x10 entries are flash reads: a little-endian address over four bytes, then a length. So
  // 3d60000012 asks for 0x12 = 18 bytes at 0x603D. The order is part of the expectation. The 0x30
  // payload sets the player lights and differs by side: 02 here, 01 for the pro in the next test.
  const std::vector<std::pair<int, std::string>> expected = {
      {0x02, ""},           {0x03, "30"},         {0x10, "3d60000012"}, {0x10, "1080000016"},
      {0x10, "8660000012"}, {0x10, "9860000012"}, {0x30, "02"},         {0x48, "01"},
      {0x40, "01"},         {0x10, "2060000018"}, {0x10, "268000001a"}, {0x38, "0100000000"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(subcommands[i]["id"], expected[i].first);
    EXPECT_EQ(subcommands[i]["payload"], expected[i].second);
    EXPECT_EQ(subcommands[i]["rumble"], kQuiet);
    if (i > 0) {
      EXPECT_GE(subcommands[i]["ms"].get<double>(), subcommands[i - 1]["ms"].get<double>());
    }
  }
  // 60 ms apart at the bridge (the manual-clock tests pin each tick). Here the simulator stamps
  // what it receives, and a late wake-up of this busy test machine shortens one gap without
  // adding up, so the span of the whole sequence shows the pacing: a late first stamp may cost
  // it at most about one gap.
  constexpr double kGapMs = 60.0;
  // Twelve subcommands have eleven gaps, 660 ms at full pace. Subtracting 2 from the size forgives
  // one gap, so the span must reach 60 * 10 = 600 ms.
  EXPECT_GE(subcommands.back()["ms"].get<double>() - subcommands.front()["ms"].get<double>(),
            kGapMs * static_cast<double>(subcommands.size() - 2));
}

// Both controllers run at once and are read one after the other. The second collect can be short
// because the Bluetooth simulator's lines have been waiting in its pipe during the first 1500 ms,
// which is well beyond the 660 ms that twelve paced subcommands take.
TEST(Controllers, UsbControllerIsHandshakenFirstAndABluetoothOneNeverIs) {
  ControllerRig rig;
  auto usb = rig.connect({"--side", "P", "--serial", "usb-pro", "--bus", "usb"});
  auto bluetooth = rig.connect({"--side", "R", "--serial", "bt-r"});
  const auto usbLines = usb->collect(1500ms);
  const auto bluetoothLines = bluetooth->collect(100ms);

  std::vector<int> commands;
  std::vector<std::pair<int, std::string>> subcommands;
  for (const auto& line : usbLines) {
    if (line["t"] == "usb") {
      // subcommands fills up in this same loop, so its being empty here means that no subcommand
      // came before this USB command.
      EXPECT_TRUE(subcommands.empty()) << "a USB command after the first subcommand";
      commands.push_back(line["command"]);
    }
    if (line["t"] == "subcommand") subcommands.emplace_back(line["id"], line["payload"]);
  }
  EXPECT_EQ(commands, (std::vector<int>{0x02, 0x03, 0x02, 0x04}));
  const std::vector<std::pair<int, std::string>> startUp = {
      {0x02, ""},           {0x03, "30"},         {0x10, "3d60000012"}, {0x10, "1080000016"},
      {0x10, "8660000012"}, {0x10, "9860000012"}, {0x30, "01"},         {0x48, "01"},
      {0x40, "01"},         {0x10, "2060000018"}, {0x10, "268000001a"}, {0x38, "0100000000"},
  };
  EXPECT_EQ(subcommands, startUp);

  // A press that comes back as an event shows that input flows after the handshake, not only that
  // the start-up was sent.
  usb->command("press a");
  EXPECT_TRUE(rig.waitUntil(
      [](const Json& e) { return e["t"] == "joy" && e["id"] == "usb-pro" && e["b"] == 0x08; }));
  // The Bluetooth one went through its start-up meanwhile (its last step is the HOME light),
  // without a USB command or any other report it does not know.
  EXPECT_EQ(ofType(bluetoothLines, "home").size(), 1u);
  for (const auto& line : bluetoothLines) {
    EXPECT_NE(line["t"], "usb");
    EXPECT_NE(line["t"], "unknown");
  }
}

TEST(Controllers, StickCalibrationComesFromTheControllersFlash) {
  ControllerRig rig;
  // The same raw reading, 1200 above the default centre: half a reach from a centre moved up
  // by 500.
  auto calibrated =
      rig.connect({"--side", "R", "--serial", "moved", "--stick-center", "2548,2048"});
  // The control case: with its centre left at the default 2048, the reading 3248 is 1200 away,
  // while for the other controller it is 3248 - 2548 = 700 away. Equal results would mean that the
  // flash data was not used.
  auto plain = rig.connect({"--side", "R", "--serial", "plain"});
  ASSERT_TRUE(calibrated->waitForStartUp());
  ASSERT_TRUE(plain->waitForStartUp());
  calibrated->command("stick-raw right 3248 2048");
  plain->command("stick-raw right 3248 2048");
  // Both settle, in whichever order their events come.
  std::map<std::string, double> settled;
  // The result is ignored on purpose: the last value of each controller stays in settled, and the
  // expectations below then name the one that is off. A controller not heard from yet reads as
  // 0.0, since operator[] on the map inserts it. Comparing doubles with == works because the
  // event's text and the literal parse to the same number.
  rig.waitUntil(
      [&](const Json& e) {
        if (e["t"] == "joy") settled[e["id"]] = e["rx"];
        return settled["moved"] == 0.419 && settled["plain"] == 0.834;
      },
      3s);
  EXPECT_EQ(settled["moved"], 0.419);
  EXPECT_EQ(settled["plain"], 0.834);
}

TEST(Controllers, ButtonsAndSticksBecomeJoyEvents) {
  ControllerRig rig;
  auto pro = rig.connect({"--side", "P", "--serial", "pro"});
  ASSERT_TRUE(pro->waitForStartUp());
  // Tests "t" before it calls match, so the matchers may index fields that only "joy" events have.
  // On a const Json, operator[] requires the key to exist.
  const auto joyWith = [&](const std::function<bool(const Json&)>& match) {
    return rig.waitUntil([&](const Json& e) { return e["t"] == "joy" && match(e); }, 3s);
  };
  pro->command("press a zr");
  // The buttons are bits of one mask: 0x88 is 0x80 for ZR plus 0x08 for A, so releasing ZR below
  // must leave 0x08.
  auto pressed = joyWith([](const Json& e) { return e["b"] == 0x88; });
  ASSERT_TRUE(pressed);
  // Ten keys: t, side, id, b, lx, ly, rx, ry, bat and chg. A field added to the event has to be
  // counted here and in the listing test.
  EXPECT_EQ(pressed->size(), 10u);
  EXPECT_EQ((*pressed)["side"], "P");
  pro->command("release zr");
  EXPECT_TRUE(joyWith([](const Json& e) { return e["b"] == 0x08; }));
  // Without a name, release lets go of everything still held, which is why the next match can ask
  // for b == 0.
  pro->command("release");
  pro->command("stick left -1 0");
  EXPECT_TRUE(
      joyWith([](const Json& e) { return e["b"] == 0 && e["lx"] == -1.0 && e["rx"] == 0.0; }));
  // The left stick has not been touched since, so lx must still be -1.0: each event carries the
  // full state, not only what changed.
  pro->command("stick right 0 1");
  EXPECT_TRUE(joyWith([](const Json& e) { return e["lx"] == -1.0 && e["ry"] == 1.0; }));
  pro->command("battery 2 charging");
  EXPECT_TRUE(joyWith([](const Json& e) { return e["bat"] == 2 && e["chg"] == true; }));
}

// Only "1" turns discovery off: then a controller finds no bridge to connect to.
TEST(Controllers, ControllerDiscoverySwitchOnlyTakesTheExactValueOne) {
  for (const char* value : {"1", "0", "", "true"}) {
    SCOPED_TRACE(testing::Message() << "QUORVEL_BRIDGE_NO_JOY=\"" << value << "\"");
    const bool discovering = std::string(value) != "1";
    ControllerRig rig(std::map<std::string, std::string>{{"QUORVEL_BRIDGE_NO_JOY", value}});
    // Built directly and not through rig.connect, which returns a simulator that has connected;
    // with discovery off there is nothing to connect to.
    Simulator right(rig.socket(), {"--side", "R", "--serial", "r"});
    // If no event arrives, value_or supplies a null Json, and indexing that yields null, which
    // differs from "connected". Silence therefore counts as not connected instead of failing the
    // access.
    EXPECT_EQ(right.readEvent().value_or(Json())["t"] == "connected", discovering);
    if (discovering) {
      EXPECT_EQ(rig.waitFor("joy_conn", "r"), joyConn("R", "r", "Joy-Con (R)", true));
    }
    // Asked in both cases: turning discovery off must leave the rest of the bridge answering.
    rig.bridge().send({{"cmd", "ping"}, {"id", 9}});
    EXPECT_EQ(rig.waitFor("pong"), (Json{{"t", "pong"}, {"id", 9}}));
  }
}

TEST(Controllers, RumbleReachesTheControllerAsItsFramesThenOneQuietFrame) {
  ControllerRig rig;
  auto right = rig.connect({"--side", "R", "--serial", "r"});
  right->command("rotate z 30");  // not resting: rumble is refused on a controller lying still
  ASSERT_TRUE(right->waitForStartUp());
  // Reads away what is left of the start-up, so that the frames compared below come from the
  // rumble commands alone.
  right->collect(100ms);
  // At 160 and 320 Hz; both bands carry the even strength code (byte 1 is 2h plus bit 8 of H).
  const std::vector<std::pair<double, std::string>> tones{{0.6, "00994066"}, {0.2, "0039404e"}};
  for (const auto& [amp, frame] : tones) {
    SCOPED_TRACE(amp);
    rig.bridge().send({{"cmd", "rumble"}, {"side", "R"}, {"amp", amp}, {"ms", 90}});
    const auto frames = framesOf(right->collect(500ms));
    // A frame covers 15 ms, so 90 ms make 90 / 15 = 6 frames. For amplitude 0.6, h is 76: byte 1
    // is 2 * 76 + 1 = 0x99 and the last byte is 0x40 + 76 / 2 = 0x66. The closing quiet frame is
    // sent once, and the exact comparison rejects a second.
    std::vector<std::string> expected(6, frame);
    expected.push_back(kQuiet);
    EXPECT_EQ(frames, expected);
  }
}

TEST(Controllers, ARumblePlayingWhenRestBeginsIsStoppedByAQuietSegment) {
  ControllerRig rig;
  auto right = rig.connect({"--side", "R", "--serial", "r"});
  right->command("rotate z 30");
  ASSERT_TRUE(right->waitForStartUp());
  // 12 s of buzz at 160 and 320 Hz, amplitude 0.6, started while the controller moves.
  const std::string buzz = "00994066";
  // Sent before "flat", because a controller already at rest would refuse it. Its 12 s outlast the
  // 6 s allowed for rest to be noticed, so it is still playing when the stop arrives.
  rig.bridge().send({{"cmd", "rumble_seq"}, {"side", "R"}, {"seq", {{12000, 160, 320, 0.6}}}});
  right->command("flat");
  ASSERT_TRUE(rig.waitUntil(
      [](const Json& e) { return e["t"] == "joy_motion" && e["resting"] == true; }, 6s));
  // The collected lines can begin with frames from before the rest, so only the last one tells
  // what is playing now. The emptiness check must come first, as back() needs an element.
  const auto beforeStop = framesOf(right->collect(50ms));
  ASSERT_FALSE(beforeStop.empty());
  EXPECT_EQ(beforeStop.back(), buzz) << "the sequence plays on into the rest";

  // Amplitude 0 makes this a sequence of silence. It carries no "force", so its acceptance shows
  // that a resting controller refuses sound but not quiet.
  rig.bridge().send({{"cmd", "rumble_seq"}, {"side", "R"}, {"seq", {{150, 160, 320, 0}}}});
  const auto afterStop = framesOf(right->collect(scaledTimeout(400ms)));
  const auto firstQuiet = std::find(afterStop.begin(), afterStop.end(), kQuiet);
  ASSERT_NE(firstQuiet, afterStop.end()) << "the stop was refused";
  // Counted where the simulator reads them, so a sanitized (slower) simulator's backlog of
  // frames sent before the stop counts too; the exact count is the schedule's unit tests'.
  if (scaledTimeout(1s) == 1s) {
    EXPECT_LE(firstQuiet - afterStop.begin(), 3) << "buzz frames after the stop";
  }
  // After the first quiet frame the buzz must not return: the silent segment replaces the long
  // sequence and does not merely interrupt it for 150 ms.
  EXPECT_EQ(std::count(firstQuiet, afterStop.end(), buzz), 0);

  // Sound is still refused while the controller rests.
  rig.bridge().send({{"cmd", "rumble"}, {"side", "R"}});
  for (const auto& frame : framesOf(right->collect(300ms))) EXPECT_EQ(frame, kQuiet);
}

// A parent that starts listening late learns from "joy_list" what is held and charged now, not
// only what changed last: a charger plugged in alone makes no "joy" of its own.
TEST(Controllers, ListingShowsEachControllersStateNowAndARest) {
  ControllerRig rig;
  // Given no serial, the controller is identified by its location in lowercase hex without a
  // prefix, so 0xABC becomes "abc" in the events below.
  auto left = rig.connect({"--side", "L", "--location", "0xABC"});
  ASSERT_TRUE(left->waitForStartUp(true));
  left->command("battery 2");
  left->command("press l up");
  ASSERT_TRUE(rig.waitUntil([](const Json& e) { return e["t"] == "joy" && e["b"] == 0x420000; }));
  left->command("battery 2 charging");
  // The resting event is something to wait for, which the charging flag set just before is not.
  // Lying still also keeps new input events from mixing with the listing.
  left->command("flat");
  ASSERT_TRUE(rig.waitUntil(
      [](const Json& e) { return e["t"] == "joy_motion" && e["resting"] == true; }, 6s));
  rig.bridge().send({{"cmd", "joy_list"}});
  rig.bridge().send({{"cmd", "ping"}});
  // readEvent takes the very next event, so these four checks pin the order: arrival, state, rest,
  // then the pong. The pong coming fourth shows that nothing more was listed; its id is 0 because
  // the ping gave none.
  EXPECT_EQ(rig.bridge().readEvent(), joyConn("L", "abc", "Joy-Con (L)", true));
  EXPECT_EQ(rig.bridge().readEvent(), (Json{{"t", "joy"},
                                            {"side", "L"},
                                            {"id", "abc"},
                                            {"b", 0x420000},
                                            {"lx", 0.0},
                                            {"ly", 0.0},
                                            {"rx", 0.0},
                                            {"ry", 0.0},
                                            {"bat", 2},
                                            {"chg", true}}));
  EXPECT_EQ(rig.bridge().readEvent(),
            (Json{{"t", "joy_motion"}, {"side", "L"}, {"id", "abc"}, {"resting", true}}));
  EXPECT_EQ(rig.bridge().readEvent(), (Json{{"t", "pong"}, {"id", 0}}));
}

TEST(Controllers, MotionStreamProducesGyroEventsAndStops) {
  ControllerRig rig;
  auto pro = rig.connect({"--side", "P", "--serial", "pro"});
  pro->command("rotate z 120");
  ASSERT_TRUE(pro->waitForStartUp());
  rig.bridge().send({{"cmd", "imu_stream"}, {"on", true}});
  const auto streamed = ofType(rig.collect(500ms), "joy_gyro");
  ASSERT_GT(streamed.size(), 10u);
  EXPECT_EQ(streamed[0]["side"], "P");
  EXPECT_EQ(streamed[0]["id"], "pro");
  EXPECT_TRUE(streamed[0]["yaw"].is_number() && streamed[0]["pitch"].is_number());

  rig.bridge().send({{"cmd", "imu_stream"}, {"on", false}});
  // The pong is a fence: waitFor drops the gyro events sent before the stream was turned off, so
  // one found in the collect after it was sent too late.
  rig.bridge().send({{"cmd", "ping"}, {"id", 1}});
  ASSERT_TRUE(rig.waitFor("pong"));
  EXPECT_TRUE(ofType(rig.collect(300ms), "joy_gyro").empty());
}

TEST(Controllers, FindReachesEverySideAndPutsTheLightsBack) {
  const OffProtocolCommands offProtocol;
  ControllerRig rig;
  OneOfEachSide sims;
  ASSERT_NO_FATAL_FAILURE(connectOneOfEachSide(rig, sims));
  auto& [left, right, pro] = sims;
  // Names side R, yet the loop below expects all three controllers to respond: locating ignores
  // the side.
  rig.bridge().send({{"cmd", "joy_find"}, {"side", "R"}, {"seconds", 0.3}});
  struct Expect {
    Simulator* sim;
    int restoredLights;
    bool hasHome;
  };
  const std::string locateFrame = "f4c97d72";  // 600 Hz and 1200 Hz at full strength
  for (const auto& [sim, restoredLights, hasHome] :
       {Expect{left.get(), 0x01, false}, Expect{right.get(), 0x02, true},
        Expect{pro.get(), 0x01, true}}) {
    // The restore comes about 0.1 s after the locate's 0.3 s, well inside this window. The later
    // simulators are read from what has piled up in their pipes.
    const auto lines = sim->collect(800ms);
    const auto lights = ofType(lines, "lights");
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0]["mask"], 0xF0);
    EXPECT_EQ(lights[1]["mask"], restoredLights);
    const auto home = ofType(lines, "home");
    EXPECT_EQ(home.size(), hasHome ? 2u : 0u);
    if (hasHome) {
      EXPECT_EQ(home[0]["mode"], "blink");
    }
    const auto frames = framesOf(lines);
    // Twelve frames of 15 ms are 180 ms of sound. Only frames equal to the locate tone are
    // counted, so quiet ones in between do not matter.
    EXPECT_EQ(std::count(frames.begin(), frames.end(), locateFrame), 12);
  }
}

TEST(Controllers, SidesSelectTheirJoyConsAndTheProStandsIn) {
  ControllerRig rig;
  OneOfEachSide sims;
  ASSERT_NO_FATAL_FAILURE(connectOneOfEachSide(rig, sims));
  auto& [left, right, pro] = sims;
  // Returns every mask the simulator received, in order, so a command that reached one controller
  // too many shows up as an extra element. A ping serves as the command when the lights were
  // already sent, since it changes nothing on a controller.
  const auto masksAfter = [&](const Json& command, Simulator& sim) {
    rig.bridge().send(command);
    std::vector<int> masks;
    for (const auto& line : ofType(sim.collect(200ms), "lights")) masks.push_back(line["mask"]);
    return masks;
  };
  // Each command's effect is read from every simulator, so a wrong selection shows up.
  rig.bridge().send({{"cmd", "lights"}, {"side", "L"}, {"mask", 0x05}});
  rig.bridge().send({{"cmd", "lights"}, {"side", "R"}, {"mask", 0x06}});
  rig.bridge().send({{"cmd", "lights"}, {"side", "P"}, {"mask", 0x07}});
  EXPECT_EQ(masksAfter({{"cmd", "ping"}}, *left), std::vector<int>{0x05});
  EXPECT_EQ(masksAfter({{"cmd", "ping"}}, *right), std::vector<int>{0x06});
  EXPECT_EQ(masksAfter({{"cmd", "ping"}}, *pro), std::vector<int>{0x07});

  right->command("disconnect");
  // The removal must be known to the bridge before the next command, or side R could still select
  // the departed controller.
  ASSERT_TRUE(
      rig.waitUntil([](const Json& e) { return e["t"] == "joy_conn" && e["connected"] == false; }));
  rig.bridge().send({{"cmd", "lights"}, {"side", "R"}, {"mask", 0x09}});
  EXPECT_EQ(masksAfter({{"cmd", "ping"}}, *pro), std::vector<int>{0x09});
  EXPECT_TRUE(masksAfter({{"cmd", "ping"}}, *left).empty());
}

TEST(Controllers, UnknownProductIsLoggedAndIgnored) {
  ControllerRig rig;
  auto grip =
      rig.connect({"--product", "0x200E", "--name", "Joy-Con Charging Grip", "--serial", "g"});
  EXPECT_EQ(rig.waitFor("log"),
            (Json{{"t", "log"},
                  {"msg", "忽略未知任天堂设备 pid=0x200e Joy-Con Charging Grip"},
                  {"code", "unknown_nintendo_device"}}));
  // The simulator stays connected here, so an empty window means that the bridge sent it nothing,
  // not that the connection had ended.
  EXPECT_TRUE(grip->collect(300ms).empty()) << "an ignored device is never written to";
  grip->command("disconnect");
  rig.bridge().send({{"cmd", "joy_list"}});
  rig.bridge().send({{"cmd", "ping"}});
  // The next event after the log has to be the pong: an ignored device appears neither in the
  // listing nor as a removal.
  EXPECT_EQ(rig.bridge().readEvent(), (Json{{"t", "pong"}, {"id", 0}}));
}

TEST(Controllers, DuplicateSerialIsIgnoredAndItsDepartureLeavesTheFirst) {
  ControllerRig rig;
  auto first = rig.connect({"--side", "R", "--serial", "same", "--location", "1"});
  ASSERT_EQ(rig.waitFor("joy_conn"), joyConn("R", "same", "Joy-Con (R)", true));
  // Only the location differs. The serial takes precedence as the id, so both controllers are
  // "same" to the bridge.
  auto second = rig.connect({"--side", "R", "--serial", "same", "--location", "2"});
  EXPECT_TRUE(second->collect(300ms).empty());
  second->command("disconnect");
  ASSERT_TRUE(second->waitExit());

  rig.bridge().send({{"cmd", "lights"}, {"mask", 0x0C}});
  EXPECT_TRUE(
      first->waitUntil([](const Json& l) { return l["t"] == "lights" && l["mask"] == 0x0C; }));
  rig.bridge().send({{"cmd", "ping"}});
  // Skips "joy" events, which input can cause at any moment. Anything else before the pong fails,
  // above all a "joy_conn" for the second controller's departure.
  EXPECT_EQ(rig.waitUntil([](const Json& e) { return e["t"] != "joy"; }),
            (Json{{"t", "pong"}, {"id", 0}}));
}

TEST(Controllers, DuplicateTakesOverWhenTheFirstGoes) {
  ControllerRig rig;
  auto first = rig.connect({"--side", "R", "--serial", "twin"});
  ASSERT_EQ(rig.waitFor("joy_conn"), joyConn("R", "twin", "Joy-Con (R)", true));
  ASSERT_TRUE(first->waitForStartUp());
  // Alike in every way but its connection.
  auto second = rig.connect({"--side", "R", "--serial", "twin", "--name", "Twin"});
  EXPECT_TRUE(second->collect(300ms).empty());
  first->command("disconnect");
  ASSERT_TRUE(first->waitExit());
  // The removal carries the first one's name and must come before the arrival of the second. Only
  // then is the second sent its start-up, having received nothing while it waited.
  EXPECT_EQ(rig.waitFor("joy_conn"), joyConn("R", "twin", "Joy-Con (R)", false));
  EXPECT_EQ(rig.waitFor("joy_conn"), joyConn("R", "twin", "Twin", true));
  ASSERT_TRUE(second->waitForStartUp());
  second->command("press a");
  EXPECT_TRUE(rig.waitUntil([](const Json& e) { return e["t"] == "joy" && e["b"] == 0x08; }));
}

TEST(Controllers, RemovalIsReportedWithTheArrivalsNames) {
  ControllerRig rig;
  auto pro = rig.connect({"--side", "P", "--location", "255", "--name", "Test Pad"});
  EXPECT_EQ(rig.waitFor("joy_conn"), joyConn("P", "ff", "Test Pad", true));
  pro->command("disconnect");
  // The controller is gone by now, so the name and the id, "ff" from location 255, have to come
  // from what the bridge kept at its arrival.
  EXPECT_EQ(rig.waitFor("joy_conn"), joyConn("P", "ff", "Test Pad", false));
  rig.bridge().send({{"cmd", "joy_list"}});
  rig.bridge().send({{"cmd", "ping"}});
  EXPECT_EQ(rig.waitUntil([](const Json& e) { return e["t"] != "joy"; }),
            (Json{{"t", "pong"}, {"id", 0}}));
}

// "quit", the end of input and the termination signals (a service manager's stop, a client's
// terminate, Ctrl+C, a closed terminal) all shut the controllers down the same way.
TEST(Controllers, EveryWayOutLeavesEachControllerOneFinalReport) {
  enum class Way { quit, endOfInput, signal };
  const std::vector<std::tuple<const char*, Way, int>> ways = {
      {"quit", Way::quit, 0},
      {"end of input", Way::endOfInput, 0},
      {"SIGTERM", Way::signal, SIGTERM},
      {"SIGINT", Way::signal, SIGINT},
      {"SIGHUP", Way::signal, SIGHUP},
  };
  for (const auto& [name, way, signal] : ways) {
    SCOPED_TRACE(name);
    ControllerRig rig;
    OneOfEachSide sims;
    ASSERT_NO_FATAL_FAILURE(connectOneOfEachSide(rig, sims));
    auto& [left, right, pro] = sims;
    // Empties each pipe first, because the line counts after the exit are exact.
    for (Simulator* sim : {left.get(), right.get(), pro.get()}) sim->collect(100ms);

    if (way == Way::quit) rig.bridge().send({{"cmd", "quit"}});
    if (way == Way::endOfInput) rig.bridge().closeStdin();
    if (way == Way::signal) {
      ASSERT_EQ(::kill(rig.bridge().pid(), signal), 0);
    }
    // The exit code is 0 for the signals too: the bridge handles them and leaves in the ordinary
    // way instead of being killed by them.
    EXPECT_EQ(rig.bridge().waitExit(), 0);

    // Returns the lines before "disconnected", without that line itself. If the lines end early it
    // records a failure and still returns what it has; ADD_FAILURE is used because ASSERT_ macros
    // cannot stand in a function that returns a value.
    const auto untilGone = [](Simulator& sim) {
      std::vector<Json> lines;
      while (auto line = sim.readEvent()) {
        if ((*line)["t"] == "disconnected") return lines;
        lines.push_back(*line);
      }
      ADD_FAILURE() << "the simulator did not see the bridge go";
      return lines;
    };
    const auto leftLines = untilGone(*left);
    ASSERT_EQ(leftLines.size(), 1u) << "one quiet rumble-only report";
    EXPECT_EQ(leftLines[0]["t"], "rumble");
    EXPECT_EQ(leftLines[0]["frame"], kQuiet);
    for (Simulator* sim : {right.get(), pro.get()}) {
      // These two have a HOME light, and the subcommand that turns it off carries the quiet frame
      // as well, so one report does both. The simulator prints it as two lines, the subcommand and
      // then its decoded effect.
      const auto lines = untilGone(*sim);
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0]["t"], "subcommand");
      EXPECT_EQ(lines[0]["id"], 0x38);
      EXPECT_EQ(lines[0]["payload"], "0100000000");
      EXPECT_EQ(lines[0]["rumble"], kQuiet);
      EXPECT_EQ(lines[1]["mode"], "off");
    }
  }
}

TEST(Controllers, SocketPathHeldByAnotherFileIsLoggedBeforeReady) {
  // A writable array, because mkdtemp replaces the XXXXXX in place.
  char dir[] = "/tmp/quorvel-joycon-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/not-a-socket";
  // The temporary stream closes at the end of this statement, so the four bytes are in the file
  // before the bridge starts.
  std::ofstream(path) << "kept";
  BridgeProcess::Options options;
  options.env["QUORVEL_BRIDGE_VHID"] = path;
  // A value inherited from the surrounding environment could turn the controllers off, and the
  // path would then not be tried.
  options.unsetEnv = {"QUORVEL_BRIDGE_NO_JOY"};
  BridgeProcess bridge(options);
  EXPECT_EQ(
      bridge.readEvent(),
      (Json{{"t", "log"},
            {"msg", "虚拟 HID 套接字 " + path + " 不可用: 该路径已有其他文件"},
            {"code", "vhid_path_taken"}}));
  EXPECT_EQ(bridge.readEvent().value_or(Json())["t"], "ready");
  bridge.send({{"cmd", "quit"}});
  EXPECT_EQ(bridge.waitExit(), 0);
  // Still the four bytes of "kept": the bridge neither removed nor emptied a file that is not its
  // own.
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
  std::filesystem::remove_all(dir);
}

TEST(Controllers, DisabledControllersMeanNoSocketButCommandsAreAccepted) {
  ControllerRig rig(std::map<std::string, std::string>{{"QUORVEL_BRIDGE_NO_JOY", "1"}});
  EXPECT_FALSE(std::filesystem::exists(rig.socket()));
  for (const char* command :
       {"joy_list", "rumble", "rumble_seq", "lights", "home_led", "joy_find", "imu_stream"}) {
    // Sent without arguments. None may produce an event, as the pong has to be the next one read.
    rig.bridge().send({{"cmd", command}});
  }
  rig.bridge().send({{"cmd", "ping"}, {"id", 2}});
  EXPECT_EQ(rig.bridge().readEvent(), (Json{{"t", "pong"}, {"id", 2}}));
  rig.bridge().send({{"cmd", "quit"}});
  EXPECT_EQ(rig.bridge().waitExit(), 0);
}

}  // namespace
}  // namespace quorvel::test
