/*
 * Sends "display_mm" and "display_list" commands through a real Dispatcher and checks the JSON
 * answers collected by a recording sink. The displays come from a fake whose list a test may
 * change between two commands. The sink keeps collecting until it is cleared, so a test clears it
 * before it counts answers or reads the first one again.
 */
#include "display/display_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/recording_sink.h"

namespace quorvel::test {
namespace {

// Stands in for the platform with two displays of different size, position and built-in flag, so
// an answer taken from the wrong one is noticed.
class FakeDisplays final : public DisplayQuery {
 public:
  static constexpr uint32_t kMain = 71;
  // Reads the list at the time of the call, so emptying it in a test takes effect on the next
  // command.
  std::vector<Entry> displays() override { return listed; }
  // The main one second, as the platform may order them.
  std::vector<Entry> listed{
      {.id = 90, .name = "DP-2", .x = -1920, .geometry = {600, 340, 1920, 1080, false}},
      {.id = kMain,
       .name = "eDP-1",
       .main = true,
       .geometry = {344.5, 215.25, 1512.5, 982.0, true}},
  };
};

class DisplayCommandsTest : public testing::Test {
 protected:
  DisplayCommandsTest() { addDisplayCommands(dispatcher, displays, events); }
  void run(const Json& command) { dispatcher.dispatch(command); }

  // Declared before the dispatcher, which is constructed with it: members are built in this order
  // and destroyed in reverse.
  RecordingSink events;
  FakeDisplays displays;
  Dispatcher dispatcher{events};
};

// No display and -1 both mean the main one, 71. The identifier 5000000000 exceeds 32 bits and is
// answered as 4294967295, the largest uint32_t, rather than wrapped to 705032704. An id that is
// absent or a string comes back as 0.
TEST_F(DisplayCommandsTest, DisplayMillimetersResolvesTheMainDisplayAndEchoesTheId) {
  struct Case {
    Json command;
    uint32_t measured;
    int64_t id;
  };
  const std::vector<Case> cases = {
      {{{"cmd", "display_mm"}, {"id", 12}}, FakeDisplays::kMain, 12},
      {{{"cmd", "display_mm"}, {"id", 13}, {"display", -1}}, FakeDisplays::kMain, 13},
      {{{"cmd", "display_mm"}, {"display", 90}}, 90, 0},
      {{{"cmd", "display_mm"}, {"id", "7"}, {"display", 5000000000}}, 4294967295u, 0},
  };
  for (const auto& c : cases) {
    events.clear();
    run(c.command);
    const auto answers = events.ofType("display_mm");
    ASSERT_EQ(answers.size(), 1u) << c.command.dump();
    EXPECT_EQ(answers[0]["display"], c.measured) << c.command.dump();
    EXPECT_EQ(answers[0]["id"], c.id) << c.command.dump();
  }
}

TEST_F(DisplayCommandsTest, DisplayMillimetersPassesFractionsAndUnknownDisplaysGiveZeros) {
  run({{"cmd", "display_mm"}, {"id", 1}});
  // Compared as text because Json equality treats 982 and 982.0 as the same number; the dump shows
  // that whole sizes keep their fraction.
  EXPECT_EQ(
      events.ofType("display_mm")[0].dump(),
      R"({"builtin":true,"display":71,"h":215.25,"id":1,"pth":982.0,"ptw":1512.5,"t":"display_mm","w":344.5})");
  events.clear();
  run({{"cmd", "display_mm"}, {"id", 2}, {"display", 5}});
  // An unknown display is still answered, under the number asked for and not the main one's, so
  // the caller can match the reply to its request.
  EXPECT_EQ(events.ofType("display_mm")[0], (Json{{"t", "display_mm"},
                                                  {"id", 2},
                                                  {"display", 5},
                                                  {"w", 0.0},
                                                  {"h", 0.0},
                                                  {"ptw", 0.0},
                                                  {"pth", 0.0},
                                                  {"builtin", false}}));
}

TEST_F(DisplayCommandsTest, DisplayListNamesEveryDisplayInOrderAndEchoesTheId) {
  run({{"cmd", "display_list"}, {"id", 9}});
  ASSERT_EQ(events.events().size(), 1u);
  // The order is the query's own: display 90 stays first although 71 is the main one. Its y was
  // not set in the fake and is written as 0.0.
  EXPECT_EQ(
      events.events()[0].dump(),
      R"({"displays":[)"
      R"({"builtin":false,"display":90,"h":340.0,"main":false,"name":"DP-2","pth":1080.0,"ptw":1920.0,"w":600.0,"x":-1920.0,"y":0.0},)"
      R"({"builtin":true,"display":71,"h":215.25,"main":true,"name":"eDP-1","pth":982.0,"ptw":1512.5,"w":344.5,"x":0.0,"y":0.0}],)"
      R"("id":9,"t":"display_list"})");

  // Each identifier listed is one "display_mm" measures.
  events.clear();
  run({{"cmd", "display_mm"}, {"display", 90}});
  EXPECT_EQ(events.ofType("display_mm")[0]["w"], 600.0);

  // No display at all: an empty list, and "display_mm" answers zeros for the main display.
  displays.listed.clear();
  events.clear();
  run({{"cmd", "display_list"}, {"id", "x"}});
  run({{"cmd", "display_mm"}, {"id", 3}});
  // The whole sequence is compared, so each command must give exactly one answer, in the order
  // sent. With no main display to resolve, the measured display is given as 0.
  EXPECT_EQ(events.events(),
            (std::vector<Json>{{{"t", "display_list"}, {"id", 0}, {"displays", Json::array()}},
                               {{"t", "display_mm"},
                                {"id", 3},
                                {"display", 0},
                                {"w", 0.0},
                                {"h", 0.0},
                                {"ptw", 0.0},
                                {"pth", 0.0},
                                {"builtin", false}}}));
}

}  // namespace
}  // namespace quorvel::test
