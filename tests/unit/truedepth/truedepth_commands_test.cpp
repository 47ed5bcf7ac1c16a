#include "truedepth/truedepth_commands.h"

#include <gtest/gtest.h>

#include <map>

#include "support/manual_loop.h"
#include "support/recording_sink.h"
#include "unit/truedepth/fakes.h"

namespace quorvel::test {
namespace {

class FakeDisplays final : public DisplayQuery {
 public:
  static constexpr uint32_t kMain = 71;
  uint32_t mainDisplay() override { return kMain; }
  Geometry geometry(uint32_t display) override {
    queried.push_back(display);
    const auto found = displays.find(display);
    return found == displays.end() ? Geometry{} : found->second;
  }
  std::map<uint32_t, Geometry> displays{{kMain, {344.5, 215.25, 1512.5, 982.0, true}},
                                        {90, {600, 340, 1920, 1080, false}}};
  std::vector<uint32_t> queried;
};

class TrueDepthCommandsTest : public testing::Test {
 protected:
  TrueDepthCommandsTest() { addTrueDepthCommands(dispatcher, receiver, displays, events); }
  void run(const Json& command) {
    dispatcher.dispatch(command);
    loop.runPending();
  }

  ManualLoop loop;
  RecordingSink events;
  ScriptedNetwork network;
  FakeAdvertiser advertiser;
  FakeDisplays displays;
  TrueDepthReceiver receiver{loop, events, network, advertiser, [] { return std::string("Host"); }};
  Dispatcher dispatcher{events};
};

TEST_F(TrueDepthCommandsTest, StartPortIsClampedAndMissingMeansTheDefault) {
  const std::vector<std::pair<Json, uint16_t>> cases = {{70000, 65535},
                                                        {-5, 0},
                                                        {Json(), tdDefaultPort},
                                                        {1.5, tdDefaultPort},
                                                        {"5000", tdDefaultPort},
                                                        {5000.0, 5000},
                                                        {0, 0}};
  for (const auto& [port, expected] : cases) {
    network.script.push_back(DatagramNetwork::CreateFailed{"stub"});  // nothing is bound
    Json command{{"cmd", "td_start"}};
    if (!port.is_null()) command["port"] = port;
    run(command);
    EXPECT_EQ(network.ports.back(), expected) << command.dump();
  }
}

TEST_F(TrueDepthCommandsTest, StartNameAndStop) {
  run({{"cmd", "td_start"}, {"port", 0}, {"name", 42}});
  EXPECT_EQ(events.ofType("td_listen").back()["name"], "Host");
  run({{"cmd", "td_start"}, {"port", 0}, {"name", "Desk"}});
  EXPECT_EQ(events.ofType("td_listen").back()["name"], "Desk");
  run({{"cmd", "td_stop"}});
  EXPECT_EQ(events.ofType("td_listen").back(),
            (Json{{"t", "td_listen"}, {"ok", false}, {"stopped", true}}));
}

TEST_F(TrueDepthCommandsTest, SendWithoutBothStringsWritesNothing) {
  for (const Json& command :
       {Json{{"cmd", "td_send"}, {"ep", "127.0.0.1:9"}}, Json{{"cmd", "td_send"}, {"d", "x"}},
        Json{{"cmd", "td_send"}, {"ep", 5}, {"d", "x"}},
        Json{{"cmd", "td_send"}, {"ep", "127.0.0.1:9"}, {"d", "x"}}}) {
    run(command);
  }
  EXPECT_TRUE(events.events().empty());
}

TEST_F(TrueDepthCommandsTest, DisplayMillimetersResolvesTheMainDisplayAndEchoesTheId) {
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

TEST_F(TrueDepthCommandsTest, DisplayMillimetersPassesFractionsAndUnknownDisplaysGiveZeros) {
  run({{"cmd", "display_mm"}, {"id", 1}});
  EXPECT_EQ(
      events.ofType("display_mm")[0].dump(),
      R"({"builtin":true,"display":71,"h":215.25,"id":1,"pth":982.0,"ptw":1512.5,"t":"display_mm","w":344.5})");
  events.clear();
  run({{"cmd", "display_mm"}, {"id", 2}, {"display", 5}});
  EXPECT_EQ(events.ofType("display_mm")[0], (Json{{"t", "display_mm"},
                                                  {"id", 2},
                                                  {"display", 5},
                                                  {"w", 0.0},
                                                  {"h", 0.0},
                                                  {"ptw", 0.0},
                                                  {"pth", 0.0},
                                                  {"builtin", false}}));
}

}  // namespace
}  // namespace quorvel::test
