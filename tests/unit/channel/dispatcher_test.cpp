/*
 * Checks how Dispatcher routes a parsed JSON object to the row registered under its "cmd", and
 * which events come out. Rows read their arguments through Command, and a RecordingSink keeps the
 * emitted events for comparison. In strict mode the mistakes met while a row runs are gathered
 * into one warning event; without it they pass in silence. An unknown command name gives an error
 * event in both modes. The fixtures build the sink before the dispatcher, which is constructed
 * from it.
 */
#include "channel/dispatcher.h"

#include <gtest/gtest.h>

#include "support/recording_sink.h"

namespace quorvel {
namespace {

struct DispatcherTest : ::testing::Test {
  // Must stay declared before dispatcher: members are built in declaration order, and the
  // dispatcher's initializer uses the sink.
  test::RecordingSink events;
  Dispatcher dispatcher{events};
  int quits = 0;
  DispatcherTest() {
    // The exit action only counts, so a test can send "quit" and carry on to check its effect.
    addControlCommands(dispatcher, events, [this] { ++quits; });
  }
  void handle(const char* line) { dispatcher.dispatch(Json::parse(line)); }
};

// A missing id and the string "7" both come back as 0, while 7.0 counts as the integer 7.
TEST_F(DispatcherTest, PingEchoesTheIdReadAsAnInteger) {
  handle(R"({"cmd":"ping"})");
  handle(R"({"cmd":"ping","id":7})");
  handle(R"({"cmd":"ping","id":"7"})");
  handle(R"({"cmd":"ping","id":7.0})");
  const std::vector<Json> expected = {{{"t", "pong"}, {"id", 0}},
                                      {{"t", "pong"}, {"id", 7}},
                                      {{"t", "pong"}, {"id", 0}},
                                      {{"t", "pong"}, {"id", 7}}};
  EXPECT_EQ(events.events(), expected);
}

TEST_F(DispatcherTest, UnknownNamesAreCaseSensitiveErrors) {
  handle(R"({"cmd":"PING","id":3})");
  // The assertion stops the test when nothing was recorded, before element 0 is read.
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0],
            (Json{{"t", "error"}, {"id", 3}, {"msg", "未知命令 PING"}, {"code", "unknown_command"}}));
}

TEST_F(DispatcherTest, ObjectsWithoutAStringCmdAreDroppedSilently) {
  for (const char* line : {R"({})", R"({"id":1})", R"({"cmd":5})", R"({"cmd":null})"}) {
    handle(line);
  }
  EXPECT_TRUE(events.events().empty());
}

TEST_F(DispatcherTest, QuitRunsTheExitAndARowSeesItsArguments) {
  std::string seenMode;
  // The fallback "off" differs from the "on" that is sent, so seeing "on" proves the argument
  // itself reached the row. The lambda refers to a local, so this row may run only within this
  // test.
  dispatcher.add("probe_row", [&](const Command& c) { seenMode = c.string("mode", "off"); });
  handle(R"({"cmd":"probe_row","mode":"on"})");
  handle(R"({"cmd":"quit"})");
  EXPECT_EQ(seenMode, "on");
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(events.events().empty());
}

// Strict mode, through rows that read arguments the way the subsystems' rows do.
struct StrictDispatcherTest : ::testing::Test {
  test::RecordingSink events;
  Dispatcher dispatcher{events, /*strict=*/true};
  // The rows discard what they read, because the reads are what matters: add is given only a name
  // and a function, so the reads alone tell which keys a command takes and of what type. A key
  // that no read asks for, such as "ampl", is then unknown.
  StrictDispatcherTest() {
    addControlCommands(dispatcher, events, [] {});
    dispatcher.add("rumble", [](const Command& c) {
      c.expectOneOf("side", {"L", "R", "P"});
      c.optionalString("side");
      c.number("amp", 0.45);
      c.integer("ms", 70);
    });
    dispatcher.add("lights", [](const Command& c) { c.clampedInteger<uint8_t>("mask", 1); });
    dispatcher.add("imu_stream", [](const Command& c) { c.boolean("on", false); });
    // Calling warn from inside the row ties the text to the running command, so the warning names
    // rumble_seq without the row passing its name.
    dispatcher.add("rumble_seq", [this](const Command& c) {
      if (!c.numberLists("seq")) dispatcher.warn("no sequence to play");
    });
  }
  // Clearing first keeps one case's events out of the next. Only warnings are returned, so the
  // pong that a ping also produces does not disturb the counts.
  std::vector<Json> warningsFor(const char* line) {
    events.clear();
    dispatcher.dispatch(Json::parse(line));
    return events.ofType("warning");
  }
};

// Each text is only searched for within the message, so endings such as the note that a default is
// used can be left out. Out-of-range values go to the nearest limit of uint8_t: 300 becomes 255
// and -4 becomes 0.
TEST_F(StrictDispatcherTest, EachMistakeGivesOneWarningNamingTheCommandAndTheKey) {
  const struct {
    const char* line;
    const char* cmd;
    const char* says;
  } cases[] = {
      {R"({"cmd":"rumble","amp":"0.6"})", "rumble",
       R"("amp" should be a number, not the string "0.6")"},
      {R"({"cmd":"rumble","ampl":0.6})", "rumble", R"(unknown key "ampl")"},
      {R"({"cmd":"rumble","side":"r"})", "rumble", R"("side" "r" is none of "L", "R", "P")"},
      {R"({"cmd":"rumble","ms":70.5})", "rumble",
       R"("ms" should be a whole number, not the number 70.5)"},
      {R"({"cmd":"imu_stream","on":1})", "imu_stream",
       R"("on" should be true or false, not the number 1)"},
      {R"({"cmd":"lights","mask":300})", "lights", R"("mask" 300 is out of range; 255 is used)"},
      {R"({"cmd":"lights","mask":-4})", "lights", R"("mask" -4 is out of range; 0 is used)"},
      {R"({"cmd":"ping","id":"7"})", "ping",
       R"("id" should be a whole number, not the string "7")"},
      {R"({"cmd":"rumble_seq","seq":[[1,"x"]]})", "rumble_seq", "no sequence to play"},
  };
  for (const auto& each : cases) {
    const auto warnings = warningsFor(each.line);
    ASSERT_EQ(warnings.size(), 1u) << each.line;
    EXPECT_EQ(warnings[0]["cmd"], each.cmd) << each.line;
    EXPECT_NE(warnings[0]["msg"].get<std::string>().find(each.says), std::string::npos)
        << each.line << " gave " << warnings[0]["msg"];
  }
}

// A null asks for the default just as leaving the key out does, and 70.0 is whole enough for "ms".
// The "id" sent with rumble is accepted although its row does not read it.
TEST_F(StrictDispatcherTest, CorrectCommandsAndDefaultsAskedForWithNullGiveNone) {
  for (const char* line :
       {R"({"cmd":"rumble","side":"R","amp":0.6,"ms":70.0,"id":3})", R"({"cmd":"rumble"})",
        R"({"cmd":"rumble","amp":null})", R"({"cmd":"lights","mask":255})",
        R"({"cmd":"imu_stream","on":false})", R"({"cmd":"ping","id":7})",
        R"({"cmd":"rumble_seq","seq":[[30,160,320,0]]})"}) {
    EXPECT_TRUE(warningsFor(line).empty()) << line;
  }
}

// Comparing the full event list also shows that no unknown_command error joins the warning. The
// "cmd" field is empty because there is no name to report, and an "id" on the line is not
// repeated.
TEST_F(StrictDispatcherTest, ALineWithoutACommandNameIsIgnoredWithAWarningOfItsOwn) {
  const struct {
    const char* line;
    const char* says;
  } cases[] = {
      {R"({"cmd":7})",
       R"("cmd" should be a command's name (a string), not the number 7; the line is ignored)"},
      {R"({"cmd":null,"id":3})",
       R"("cmd" should be a command's name (a string), not null; the line is ignored)"},
      {R"({"cmd":["ping"]})",
       R"("cmd" should be a command's name (a string), not an array or object of another )"
       R"(shape; the line is ignored)"},
      {R"({"id":10})", R"(no "cmd"; the line is ignored)"},
      {R"({})", R"(no "cmd"; the line is ignored)"},
  };
  for (const auto& each : cases) {
    events.clear();
    dispatcher.dispatch(Json::parse(each.line));
    EXPECT_EQ(events.events(),
              (std::vector<Json>{{{"t", "warning"}, {"cmd", ""}, {"msg", each.says}}}))
        << each.line;
  }
}

// The parts are joined with "; ": first the mistake found while the row read "amp", then the keys
// left unread.
TEST_F(StrictDispatcherTest, SeveralMistakesInOneCommandShareOneWarning) {
  const auto warnings = warningsFor(R"({"cmd":"rumble","amp":"0.6","ampl":1,"x":[]})");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["msg"],
            R"("amp" should be a number, not the string "0.6"; its default is used; )"
            R"(unknown key "ampl"; unknown key "x")");
}

TEST_F(StrictDispatcherTest, UnknownCommandErrorCarriesItsCodeAndNoWarning) {
  events.clear();
  dispatcher.dispatch(Json::parse(R"({"cmd":"PING","id":2})"));
  EXPECT_EQ(
      events.events(),
      (std::vector<Json>{
          {{"t", "error"}, {"id", 2}, {"msg", "未知命令 PING"}, {"code", "unknown_command"}}}));
}

// Outside a row, warn has no command to attach its text to, so nothing is written. warnAbout
// brings the name along and needs no running row.
TEST_F(StrictDispatcherTest, AWarningAboutANamedCommandIsWrittenAtOnceAndWarnOutsideARowIsNot) {
  events.clear();
  dispatcher.warn("no row runs");
  dispatcher.warnAbout("td_send", "no phone at that address");
  EXPECT_EQ(events.events(),
            (std::vector<Json>{
                {{"t", "warning"}, {"cmd", "td_send"}, {"msg", "no phone at that address"}}}));
}

TEST(DispatcherWithoutStrictMode, WarnsOfNothingAndErrorsStillCarryTheirCode) {
  test::RecordingSink events;
  Dispatcher dispatcher(events);
  dispatcher.add("rumble", [&](const Command& c) {
    c.expectOneOf("side", {"L", "R", "P"});
    c.number("amp", 0.45);
    dispatcher.warn("refused");
  });
  // Three mistakes and the row's own warn go in here, yet the only event expected at the end is
  // the error for PING, whose missing id is reported as 0.
  dispatcher.dispatch(Json::parse(R"({"cmd":"rumble","amp":"0.6","side":"r","ampl":1})"));
  dispatcher.warnAbout("rumble", "refused");
  dispatcher.dispatch(Json::parse(R"({"cmd":"PING"})"));
  EXPECT_FALSE(dispatcher.wanted());
  EXPECT_EQ(events.events(),
            (std::vector<Json>{
                {{"t", "error"}, {"id", 0}, {"msg", "未知命令 PING"}, {"code", "unknown_command"}}}));
}

}  // namespace
}  // namespace quorvel
