#include "channel/dispatcher.h"

#include <gtest/gtest.h>

#include "support/recording_sink.h"

namespace quorvel {
namespace {

struct DispatcherTest : ::testing::Test {
  test::RecordingSink events;
  Dispatcher dispatcher{events};
  int quits = 0;
  DispatcherTest() {
    addControlCommands(dispatcher, events, [this] { ++quits; });
  }
  void handle(const char* line) { dispatcher.dispatch(Json::parse(line)); }
};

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
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0], (Json{{"t", "error"}, {"id", 3}, {"msg", "未知命令 PING"}}));
}

TEST_F(DispatcherTest, ObjectsWithoutAStringCmdAreDroppedSilently) {
  for (const char* line : {R"({})", R"({"id":1})", R"({"cmd":5})", R"({"cmd":null})"}) {
    handle(line);
  }
  EXPECT_TRUE(events.events().empty());
}

TEST_F(DispatcherTest, QuitRunsTheExitAndARowSeesItsArguments) {
  std::string seenMode;
  dispatcher.add("probe_row", [&](const Command& c) { seenMode = c.string("mode", "off"); });
  handle(R"({"cmd":"probe_row","mode":"on"})");
  handle(R"({"cmd":"quit"})");
  EXPECT_EQ(seenMode, "on");
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace quorvel
