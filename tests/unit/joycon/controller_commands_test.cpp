// The controller commands through their dispatcher rows: argument defaults and conversions,
// selection by side with the Pro Controller standing in, and what reaches each controller.
#include "joycon/controller_commands.h"

#include <gtest/gtest.h>

#include <list>

#include "joycon/home_led.h"
#include "joycon/rumble.h"
#include "support/manual_loop.h"
#include "support/recording_sink.h"
#include "unit/joycon/fake_discovery.h"
#include "virtual_joycon/virtual_joycon.h"

namespace quorvel {
namespace {

using test::nintendo;
using Bytes = std::vector<uint8_t>;

// Long enough for the whole start-up sequence (9 subcommands, 60 ms apart), short of the
// watchdog's first firing.
constexpr double kStartUpSettles = 1.0;

// Runs each command the way the program would: JSON goes into a Dispatcher, its row calls the
// JoyConManager, and the reports land in virtual controllers that keep what they received. The
// clock belongs to loop_, so rumble frames and spaced subcommands appear only once a test advances
// it. Replies and warnings collect in events_, which the tests clear before the step they want to
// judge.
class ControllerCommandsTest : public ::testing::Test {
 protected:
  ControllerCommandsTest() { fresh(); }

  // A new manager with its rows and no controllers.
  void fresh(bool strict = false) {
    // The old manager goes before the controllers because its devices still point at them;
    // clearing the list first would leave those pointers dangling.
    manager_.reset();
    controllers_.clear();
    auto discovery = std::make_unique<test::FakeDiscovery>();
    // The raw pointer is taken before ownership moves into the manager. It stays valid only as
    // long as that manager, so it is renewed here each time.
    discovery_ = discovery.get();
    manager_ = std::make_unique<JoyConManager>(loop_, events_, std::move(discovery));
    manager_->start();
    dispatcher_ = std::make_unique<Dispatcher>(events_, strict);
    addControllerCommands(*dispatcher_, *manager_);
  }

  // Attaches controllers of the given sides ("L", "R", "P"), lets start-up finish and forgets
  // what it sent.
  void connect(const std::vector<std::string>& sides) {
    // Ids are the letter plus the list size after adding, so {"R", "L"} gives "R1" and "L2". A
    // second call keeps counting: "R" after one "L" becomes "R2".
    for (const auto& letter : sides) {
      // The result is dereferenced unchecked, so a letter that names no side must not be passed
      // in.
      const JoySide side = *joySideFromRawValue(letter);
      // A std::list keeps its elements in place as it grows, which matters because discovery is
      // handed the address of each one.
      auto& controller = controllers_.emplace_back(loop_, side);
      discovery_->arrive(
          nintendo(test::productOf(side), letter + std::to_string(controllers_.size())),
          &controller);
    }
    loop_.advance(kStartUpSettles);
    for (auto& controller : controllers_) controller.clearReceived();
    events_.clear();
  }
  // Handles the command and what it left pending. Rumble and queued subcommands need time to pass,
  // so a test that looks at them calls loop_.advance afterwards.
  void run(const Json& command) {
    dispatcher_->dispatch(command);
    loop_.runPending();
  }
  // Index follows the order of connection, from 0, and is not checked against the size of the
  // list.
  test::VirtualJoyCon& controller(std::size_t index) {
    return *std::next(controllers_.begin(), index);
  }

  // The rumble frames a controller got, one per report, in order.
  static std::vector<RumbleFrame> framesOf(const test::VirtualJoyCon& controller) {
    std::vector<RumbleFrame> frames;
    for (const auto& report : controller.received()) frames.push_back(report.rumble());
    return frames;
  }
  // Keeps the first `length` payload bytes of each report with this subcommand, oldest first, so
  // that expectations can ignore what follows them. The payload must hold at least `length` bytes,
  // as nothing checks it.
  static std::vector<Bytes> payloadsOf(const test::VirtualJoyCon& controller, uint8_t subcommand,
                                       std::size_t length) {
    std::vector<Bytes> payloads;
    for (const auto& report : controller.subcommands(subcommand)) {
      payloads.emplace_back(report.payload().begin(), report.payload().begin() + length);
    }
    return payloads;
  }

  // Members are destroyed in reverse order, so the loop and the sink, which the manager and
  // dispatcher were built on, go last.
  test::ManualLoop loop_;
  test::RecordingSink events_;
  std::unique_ptr<Dispatcher> dispatcher_;
  // Not owned: the manager holds the discovery, and this is only the handle through which tests
  // announce controllers.
  test::FakeDiscovery* discovery_ = nullptr;
  std::list<test::VirtualJoyCon> controllers_;  // declared before the manager: outlive its devices
  std::unique_ptr<JoyConManager> manager_;
};

// A frame lasts 15 ms, so 150 ms is 10 frames. Zero and negative durations still play one frame,
// and a value of the wrong type falls back to the default as if it were absent.
TEST_F(ControllerCommandsTest, RumbleArgumentsAndTheirDefaults) {
  struct Case {
    Json command;
    std::size_t frames;
    RumbleFrame frame;
  };
  const Case cases[] = {
      {{{"cmd", "rumble"}}, 5, encodeRumble(160, 320, 0.45)},
      {{{"cmd", "rumble"}, {"ms", 70.5}}, 5, encodeRumble(160, 320, 0.45)},  // not an integer
      {{{"cmd", "rumble"}, {"ms", 0}}, 1, encodeRumble(160, 320, 0.45)},
      {{{"cmd", "rumble"}, {"ms", -40}}, 1, encodeRumble(160, 320, 0.45)},
      {{{"cmd", "rumble"}, {"ms", 150}, {"amp", 1.0}, {"low", 100}, {"high", 200}},
       10,
       encodeRumble(100, 200, 1.0)},
  };
  connect({"R"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.dump());
    controller(0).clearReceived();
    run(c.command);
    // Half a second outlasts the longest case, 10 frames and the closing one or 165 ms, so no tone
    // runs into the next case.
    loop_.advance(0.5);
    std::vector<RumbleFrame> expected(c.frames, c.frame);
    // A tone is followed by one quiet frame that stops the motors; comparing the whole list also
    // proves that nothing else was sent after it.
    expected.push_back(quietFrame);
    EXPECT_EQ(framesOf(controller(0)), expected);
  }
}

// An exact letter match wins; the Pro Controller is taken only where no controller of that side is
// connected. With "L" and "P" connected, "L" picks just the left one, while "R" falls to the Pro.
// A missing or empty side selects everything, and the match is case-sensitive. An unknown side
// selects nothing among Joy-Cons but still reaches a lone Pro.
TEST_F(ControllerCommandsTest, SideSelection) {
  struct Case {
    std::vector<std::string> connected;
    std::optional<std::string> side;
    std::vector<bool> selected;
  };
  const Case cases[] = {
      {{"L", "R"}, "L", {true, false}},
      {{"L", "R"}, "R", {false, true}},
      {{"L", "R"}, std::nullopt, {true, true}},
      {{"L", "R"}, "", {true, true}},
      {{"L", "R"}, "P", {false, false}},
      {{"L", "R"}, "r", {false, false}},
      {{"P"}, "L", {true}},
      {{"P"}, "R", {true}},
      {{"P"}, "P", {true}},
      {{"P"}, "left", {true}},
      {{"P"}, "x", {true}},
      {{"R", "R"}, "R", {true, true}},
      {{"L", "P"}, "L", {true, false}},
      {{"L", "P"}, "R", {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "side " << c.side.value_or("(none)") << " with " << c.connected.size());
    // Starts over so that controllers of the previous case cannot be selected and indexes begin at
    // 0 again.
    fresh();
    connect(c.connected);
    Json command{{"cmd", "lights"}, {"mask", 0x0F}};
    // Without a value the key is left out altogether, which keeps "no side" apart from the empty
    // string tested as its own case.
    if (c.side) command["side"] = *c.side;
    run(command);
    loop_.advance(0.1);
    for (std::size_t i = 0; i < c.selected.size(); ++i) {
      // A selected controller must get the mask exactly once, so a command delivered twice fails
      // as well as one that is lost.
      EXPECT_EQ(payloadsOf(controller(i), 0x30, 1),
                c.selected[i] ? std::vector<Bytes>{{0x0F}} : std::vector<Bytes>{})
          << "controller " << i;
    }
    EXPECT_TRUE(events_.events().empty());  // no reply, selected or not
  }
}

// Integers are clamped, not wrapped: 300 becomes 0xFF rather than 0x2C, and -5 becomes 0x00. The
// string "3" is not converted; it counts as no mask and gives the default 0x01.
TEST_F(ControllerCommandsTest, LightMaskIsClampedToOneByte) {
  connect({"R"});
  const std::pair<Json, uint8_t> cases[] = {
      {Json::object(), 0x01}, {{{"mask", 0xF0}}, 0xF0}, {{{"mask", 300}}, 0xFF},
      {{{"mask", -5}}, 0x00}, {{{"mask", "3"}}, 0x01},
  };
  for (const auto& [arguments, mask] : cases) {
    SCOPED_TRACE(arguments.dump());
    controller(0).clearReceived();
    Json command = arguments;
    command["cmd"] = "lights";
    run(command);
    loop_.advance(0.1);
    EXPECT_EQ(payloadsOf(controller(0), 0x30, 1), std::vector<Bytes>{{mask}});
  }
}

// Without a "side" this command means the right one, unlike "lights", where it means all. The
// controllers are not cleared between steps, so each expected list also repeats what earlier steps
// sent.
TEST_F(ControllerCommandsTest, HomeLightGoesToTheRightSideByDefaultAndSkipsLeftJoyCons) {
  const auto homeOf = [](const test::VirtualJoyCon& c) { return payloadsOf(c, 0x38, 5); };
  const Bytes blink{0x28, 0xF0, 0xF0, 0x01, 0x01};
  const Bytes dark{0x01, 0x00, 0x00, 0x00, 0x00};

  connect({"L", "R", "P"});
  run({{"cmd", "home_led"}, {"mode", "blink"}});
  loop_.advance(0.1);
  EXPECT_TRUE(homeOf(controller(0)).empty());
  EXPECT_EQ(homeOf(controller(1)), std::vector<Bytes>{blink});
  EXPECT_TRUE(homeOf(controller(2)).empty());

  run({{"cmd", "home_led"}, {"side", ""}});  // all of them, mode "off"; the left one still skipped
  loop_.advance(0.1);
  EXPECT_TRUE(homeOf(controller(0)).empty());
  EXPECT_EQ(homeOf(controller(1)), (std::vector<Bytes>{blink, dark}));
  EXPECT_EQ(homeOf(controller(2)), std::vector<Bytes>{dark});

  // The left Joy-Con is present and matches "L" itself, so the Pro does not stand in, and a
  // controller without the light gets no subcommand at all.
  run({{"cmd", "home_led"}, {"side", "L"}, {"mode", "on"}});
  loop_.advance(0.1);
  EXPECT_TRUE(homeOf(controller(0)).empty());

  // Both commands are issued before time moves. They are queued rather than merged, so both
  // payloads arrive in order, and 0.1 s is enough for two subcommands 60 ms apart.
  run({{"cmd", "home_led"}, {"side", "R"}, {"mode", "blink"}});
  run({{"cmd", "home_led"}, {"side", "R"}, {"mode", "sparkle"}});  // no mode: dark
  loop_.advance(0.1);
  EXPECT_EQ(homeOf(controller(1)), (std::vector<Bytes>{blink, dark, blink, dark}));
}

TEST_F(ControllerCommandsTest, HomeLightWithoutRightJoyConFallsToTheProController) {
  connect({"L", "P"});
  run({{"cmd", "home_led"}, {"mode", "on"}});
  loop_.advance(0.1);
  EXPECT_TRUE(payloadsOf(controller(0), 0x38, 4).empty());
  EXPECT_EQ(payloadsOf(controller(1), 0x38, 4), (std::vector<Bytes>{{0x01, 0xF0, 0xF0, 0x00}}));
}

// Having a HOME light is decided by the device type the pad reports, not by its product id alone.
// The pad is set up by hand instead of through connect() because its type has to be in place
// before start-up asks for it.
TEST_F(ControllerCommandsTest, HomeLightSkipsAPadWhoseDeviceInfoTellsOfNone) {
  fresh(/*strict=*/true);
  auto& pad = controllers_.emplace_back(loop_, JoySide::pro);
  pad.setDeviceType(0x06);  // a licensed third-party pad behind a Pro Controller's id
  discovery_->arrive(nintendo(test::kProController, "P1"), &pad);
  loop_.advance(kStartUpSettles);
  pad.clearReceived();
  events_.clear();
  run({{"cmd", "home_led"}, {"mode", "on"}});
  loop_.advance(0.1);
  EXPECT_TRUE(payloadsOf(pad, 0x38, 4).empty());
  const auto warnings = events_.ofType("warning");
  ASSERT_EQ(warnings.size(), 1u);
  // The command named no side, so the message starts with "it" instead of quoting a "side" value.
  EXPECT_EQ(warnings[0]["msg"],
            "it selects only controllers without a HOME light (a left Joy-Con has none)");
}

// The "side" given here is ignored on purpose: a search has to reach whichever controller is lost.
TEST_F(ControllerCommandsTest, FindReachesEveryControllerWhateverTheSide) {
  connect({"L", "R", "P"});
  run({{"cmd", "joy_find"}, {"side", "R"}, {"seconds", 0.3}});
  loop_.advance(1.0);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto lights = payloadsOf(controller(i), 0x30, 1);
    ASSERT_FALSE(lights.empty());
    // Only the first light command is the flash. A later one puts the player lights back, so the
    // list may hold more.
    EXPECT_EQ(lights.front(), Bytes{0xF0});
    const auto frames = framesOf(controller(i));
    EXPECT_NE(std::count(frames.begin(), frames.end(), encodeRumble(600, 1200, 1.0)), 0);
  }
}

// One controller lies still and one keeps turning, so just the first comes to rest. The listing
// must show the state of the moment, not the last one sent: charging begins without causing a
// "joy" event, yet the listing has to report it.
TEST_F(ControllerCommandsTest, ListingReportsEachControllersStateNowAndItsRest) {
  run({{"cmd", "joy_list"}});
  EXPECT_TRUE(events_.events().empty());

  connect({"R", "L"});
  controller(0).setPose(test::MotionPose::lyingFlat());
  controller(1).setPose(test::MotionPose::rotating({0, 0, 1}, 90));
  controller(0).setButtons(0x40);  // R, held from before the listing
  controller(0).setBattery(2, false);
  controller(0).startStreaming();
  controller(1).startStreaming();
  loop_.advance(4.0);                 // past three seconds of stillness
  controller(0).setBattery(2, true);  // charging alone makes no "joy"
  loop_.advance(0.1);
  // Confirms that no earlier event carried the new charging state, so a true "chg" below can only
  // come from the listing itself.
  for (const auto& joy : events_.ofType("joy")) ASSERT_EQ(joy["chg"], false);
  events_.clear();
  run({{"cmd", "joy_list"}});
  const auto events = events_.events();
  // Two lines, "joy_conn" and "joy", for each of the two controllers, plus one "joy_motion" for
  // the resting one.
  ASSERT_EQ(events.size(), 5u);
  // Map order is the parent's to ignore; each controller's lines come together.
  const auto at =
      std::find_if(events.begin(), events.end(), [](const Json& e) { return e["id"] == "R1"; });
  // Guards the reads of at[1] and at[2] below.
  ASSERT_LE(at + 3, events.end());
  EXPECT_EQ((*at)["t"], "joy_conn");
  EXPECT_EQ(at[1], (Json{{"t", "joy"},
                         {"side", "R"},
                         {"id", "R1"},
                         {"b", 0x40},
                         {"lx", 0.0},
                         {"ly", 0.0},
                         {"rx", 0.0},
                         {"ry", 0.0},
                         {"bat", 2},
                         {"chg", true}}));
  EXPECT_EQ(at[2], (Json{{"t", "joy_motion"}, {"side", "R"}, {"id", "R1"}, {"resting", true}}));
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const Json& e) { return e["t"] == "joy_motion"; }),
            1);
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(), [](const Json& e) { return e["t"] == "joy"; }),
      2);

  // The listing's "joy" is what was sent: the next report, unchanged, adds nothing.
  events_.clear();
  loop_.advance(0.1);
  EXPECT_TRUE(events_.ofType("joy").empty());
}

// A controller at rest drops the plain tone and the unforced sequence; "force" overrides that. A
// segment is duration, low and high frequency, then amplitude, so 30 ms makes the 2 frames counted
// at the end.
TEST_F(ControllerCommandsTest, RumbleSkipsARestingControllerUnlessASequenceIsForced) {
  connect({"R"});
  controller(0).startStreaming();
  loop_.advance(4.0);
  ASSERT_TRUE(manager_->connected()[0]->resting());
  controller(0).clearReceived();
  run({{"cmd", "rumble"}});
  run({{"cmd", "rumble_seq"}, {"seq", {{30, 160, 320, 0.5}}}});
  loop_.advance(0.2);
  // Other reports may still carry a rumble frame, so the check is that each frame is quiet, not
  // that there are none.
  for (const auto& frame : framesOf(controller(0))) EXPECT_EQ(frame, quietFrame);
  controller(0).clearReceived();
  run({{"cmd", "rumble_seq"}, {"seq", {{30, 160, 320, 0.5}}}, {"force", true}});
  loop_.advance(0.2);
  const auto frames = framesOf(controller(0));
  EXPECT_EQ(std::count(frames.begin(), frames.end(), encodeRumble(160, 320, 0.5)), 2);
}

// The first sequence, 300 ms or 20 frames at priority 5, must play to its end. The second has the
// higher priority but no usable segment, as "x" is no frequency, so it must not clear the motors.
// The plain tone and the priority 4 sequence are simply outranked.
TEST_F(ControllerCommandsTest, UnusableSequenceCannotStopAPlayingOne) {
  connect({"R"});
  run({{"cmd", "rumble_seq"}, {"seq", {{300, 160, 320, 0.8}}}, {"prio", 5}});
  run({{"cmd", "rumble_seq"}, {"seq", {{300, 160, "x", 0}}}, {"prio", 9}});
  run({{"cmd", "rumble"}});
  run({{"cmd", "rumble_seq"}, {"seq", {{300, 160, 320, 0.2}}}, {"prio", 4}});
  loop_.advance(0.5);
  std::vector<RumbleFrame> expected(20, encodeRumble(160, 320, 0.8));
  expected.push_back(quietFrame);
  EXPECT_EQ(framesOf(controller(0)), expected);
}

TEST_F(ControllerCommandsTest, MotionStreamRunsTwentySecondsOrStopsAtOnce) {
  connect({"P"});
  // Turning keeps the pad from coming to rest during the long run.
  controller(0).setPose(test::MotionPose::rotating({0, 0, 1}, 90));
  controller(0).startStreaming();
  // Events are cleared after the command and before time moves, so the count covers just the given
  // span.
  const auto gyroAfter = [&](const Json& command, double seconds) {
    run(command);
    events_.clear();
    loop_.advance(seconds);
    return events_.ofType("joy_gyro").size();
  };
  EXPECT_GT(gyroAfter({{"cmd", "imu_stream"}, {"on", true}}, 19.9), 1000u);
  // An unrelated command leaves the stream's end where it was. This span runs from 19.9 s to 20.1
  // s, so only about the first half of it may still bring gyro events.
  EXPECT_LT(gyroAfter(Json::object({{"cmd", "ping"}}), 0.2), 10u) << "the stream ends after 20 s";
  EXPECT_GT(gyroAfter({{"cmd", "imu_stream"}, {"on", true}}, 1.0), 50u);
  // Only a real true switches the stream on; the string "yes" stops it, as does leaving "on" out
  // in the last check.
  EXPECT_EQ(gyroAfter({{"cmd", "imu_stream"}, {"on", "yes"}}, 1.0), 0u);
  EXPECT_GT(gyroAfter({{"cmd", "imu_stream"}, {"side", "L"}, {"on", true}}, 1.0),
            50u);  // the Pro stands in
  EXPECT_EQ(gyroAfter({{"cmd", "imu_stream"}}, 1.0), 0u);
}

// Shutdown drops queued subcommands and the playing sequence and sends a single closing report.
// Where there is a HOME light, that report turns it off and carries the quiet rumble frame too; a
// left Joy-Con gets a rumble-only report.
TEST_F(ControllerCommandsTest, ShutdownLeavesOneFinalReportPerController) {
  connect({"L", "R", "P"});
  run({{"cmd", "lights"}, {"mask", 0x0F}});
  run({{"cmd", "rumble_seq"}, {"seq", {{1000, 160, 320, 0.5}}}});
  for (auto& c : controllers_) c.clearReceived();
  manager_->shutdown();
  // Twice the length of the 1 s sequence, so any frame still scheduled would show up as an extra
  // report.
  loop_.advance(2.0);

  ASSERT_EQ(controller(0).received().size(), 1u);
  EXPECT_TRUE(controller(0).received()[0].isRumbleOnly());
  EXPECT_EQ(controller(0).received()[0].bytes.size(), 10u);
  EXPECT_EQ(controller(0).received()[0].rumble(), quietFrame);
  for (std::size_t i : {1, 2}) {
    SCOPED_TRACE(i);
    ASSERT_EQ(controller(i).received().size(), 1u);
    const auto& report = controller(i).received()[0];
    EXPECT_EQ(report.subcommand(), 0x38);
    EXPECT_EQ(Bytes(report.payload().begin(), report.payload().begin() + 4),
              (Bytes{0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(report.rumble(), quietFrame);
  }
  EXPECT_TRUE(events_.events().empty());
  EXPECT_EQ(manager_->connected().size(), 3u);
}

// Strict mode: what reached no controller or was refused by one gets one warning naming why.
TEST_F(ControllerCommandsTest, StrictModeWarnsOfWhatReachedNoControllerOrWasRefused) {
  fresh(/*strict=*/true);
  // Returns the message if there was exactly one warning, otherwise a count such as "0 warnings",
  // so a mismatch shows in the failure text what happened instead.
  const auto warningOf = [this](const Json& command) {
    events_.clear();
    run(command);
    const auto warnings = events_.ofType("warning");
    return warnings.size() == 1 ? warnings[0]["msg"].get<std::string>()
                                : std::to_string(warnings.size()) + " warnings";
  };
  EXPECT_EQ(warningOf({{"cmd", "joy_find"}}), "it reached no connected controller");
  connect({"R"});
  // The order of the cases matters. No time passes between them, so the priority 5 sequence is
  // still playing when the plain "rumble" arrives and is refused, while "joy_find" outranks it and
  // goes through without a warning.
  const struct {
    Json command;
    std::string warning;  // empty: none
  } cases[] = {
      {{{"cmd", "rumble"}, {"side", "R"}}, ""},
      {{{"cmd", "lights"}, {"side", "L"}, {"mask", 3}},
       R"("side" "L" selects no connected controller)"},
      {{{"cmd", "imu_stream"}, {"side", "P"}, {"on", true}},
       R"("side" "P" selects no connected controller)"},
      {{{"cmd", "rumble_seq"}, {"seq", Json::array()}},
       R"("seq" holds no playable segment; nothing changed)"},
      {{{"cmd", "rumble_seq"}, {"seq", {{3000, 160, 320, 0.5}}}, {"prio", 5}}, ""},
      {{{"cmd", "rumble"}}, "rumble refused: a sequence of higher priority plays"},
      {{{"cmd", "joy_find"}}, ""},
  };
  for (const auto& each : cases) {
    const auto said = warningOf(each.command);
    EXPECT_EQ(said, each.warning.empty() ? "0 warnings" : each.warning) << each.command;
  }
}

// The warning depends on the whole selection: it comes only if no selected controller has the
// light. Once a right Joy-Con is connected, an empty side selects both, and the left one is
// skipped silently.
TEST_F(ControllerCommandsTest, StrictModeWarnsOfAHomeLightOnlyLeftJoyConsWouldShow) {
  fresh(/*strict=*/true);
  connect({"L"});
  const auto warningsOf = [this](const Json& command) {
    events_.clear();
    run(command);
    return events_.ofType("warning");
  };
  const auto left = warningsOf({{"cmd", "home_led"}, {"side", "L"}, {"mode", "on"}});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["msg"],
            R"("side" "L" selects only controllers without a HOME light (a left Joy-Con has none))");
  connect({"R"});
  EXPECT_TRUE(warningsOf({{"cmd", "home_led"}, {"side", ""}, {"mode", "on"}}).empty())
      << "the right Joy-Con shows it";
}

// The 12 s of a sequence count whole 15 ms frames: 400 and 401 of them are one frame too many.
TEST_F(ControllerCommandsTest, StrictModeWarnsOfASequenceLongerThanTwelveSeconds) {
  fresh(/*strict=*/true);
  connect({"R"});
  // Durations round to whole frames: 6007 / 15 is 400.47 and gives 400, so with the first 400 the
  // total is exactly 12000 ms. 6008 / 15 is 400.53 and gives 401, so 801 frames last 12015 ms.
  const struct {
    Json seq;
    std::string warning;  // empty: none
  } cases[] = {
      {{{6000, 160, 320, 0.5}, {6000, 160, 320, 0}}, ""},
      {{{6000, 160, 320, 0.5}, {6007, 160, 320, 0}}, ""},
      {{{6000, 160, 320, 0.5}, {6008, 160, 320, 0}},
       R"("seq" lasts 12015 ms; what is past 12000 ms is cut)"},
  };
  for (const auto& each : cases) {
    events_.clear();
    // No time passes between cases, so the previous sequence is still playing. Priority 9 lets
    // each one replace it; a refusal would add a warning of its own.
    run({{"cmd", "rumble_seq"}, {"side", "R"}, {"seq", each.seq}, {"prio", 9}, {"force", true}});
    const auto warnings = events_.ofType("warning");
    if (each.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << each.seq;
    } else {
      ASSERT_EQ(warnings.size(), 1u) << each.seq;
      EXPECT_EQ(warnings[0]["msg"], each.warning);
    }
  }
}

}  // namespace
}  // namespace quorvel
