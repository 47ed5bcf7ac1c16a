/*
 * Dispatches "td_start", "td_stop" and "td_send" to a TrueDepthReceiver and judges them by the
 * recorded events, the ports asked for and what a test peer receives. The network answers from its
 * script first and opens real sockets once that is empty. The loop is turned by hand, so each
 * command is followed by runPending before its results are read.
 */
#include "truedepth/truedepth_commands.h"

#include <gtest/gtest.h>

#include "support/manual_loop.h"
#include "support/recording_sink.h"
#include "support/udp_test_peer.h"
#include "unit/truedepth/fakes.h"

namespace quorvel::test {
namespace {

class TrueDepthCommandsTest : public testing::Test {
 protected:
  TrueDepthCommandsTest() { addTrueDepthCommands(dispatcher, receiver); }
  void run(const Json& command) {
    dispatcher.dispatch(command);
    loop.runPending();
  }

  ManualLoop loop;
  RecordingSink events;
  ScriptedNetwork network;
  FakeAdvertiser advertiser;
  // Built from the four members above, which must therefore be declared first; they are also
  // destroyed after it.
  TrueDepthReceiver receiver{loop, events, network, advertiser, [] { return std::string("Host"); }};
  Dispatcher dispatcher{events};
};

TEST_F(TrueDepthCommandsTest, StartPortIsClampedAndMissingMeansTheDefault) {
  // Whole numbers are clamped, and 5000.0 counts as one; a fraction or a string gives the default.
  // An explicit 0 stays 0.
  const std::vector<std::pair<Json, uint16_t>> cases = {{70000, 65535},
                                                        {-5, 0},
                                                        {Json(), kTrueDepthDefaultPort},
                                                        {1.5, kTrueDepthDefaultPort},
                                                        {"5000", kTrueDepthDefaultPort},
                                                        {5000.0, 5000},
                                                        {0, 0}};
  for (const auto& [port, expected] : cases) {
    // A failed bind would be retried on port 0 and hide the requested port; a failed creation ends
    // the attempt.
    network.script.push_back(DatagramNetwork::CreateFailed{"stub"});  // nothing is bound
    Json command{{"cmd", "td_start"}};
    if (!port.is_null()) command["port"] = port;
    run(command);
    EXPECT_EQ(network.ports.back(), expected) << command.dump();
  }
}

TEST_F(TrueDepthCommandsTest, StartNameAndStop) {
  // A name that is not a string counts as missing, so the computer's name is used.
  run({{"cmd", "td_start"}, {"port", 0}, {"name", 42}});
  EXPECT_EQ(events.ofType("td_listen").back()["name"], "Host");
  run({{"cmd", "td_start"}, {"port", 0}, {"name", "Desk"}});
  EXPECT_EQ(events.ofType("td_listen").back()["name"], "Desk");
  run({{"cmd", "td_stop"}});
  EXPECT_EQ(events.ofType("td_listen").back(),
            (Json{{"t", "td_listen"}, {"ok", false}, {"stopped", true}}));
}

// The phone hears only the one complete command, sent last: a send of any of the incomplete
// ones would arrive before it.
TEST_F(TrueDepthCommandsTest, SendWithoutBothStringsSendsNothing) {
  run({{"cmd", "td_start"}, {"port", 0}});
  const uint16_t port = events.ofType("td_listen").back().value("port", uint16_t{0});
  TestPeer phone;
  // Only a peer that has been heard from can be sent to, so without this datagram even the
  // complete command would deliver nothing.
  phone.sendTo(port, "hello");
  loop.runPending();
  const std::string ep = phone.key();
  for (const Json& command :
       {Json{{"cmd", "td_send"}, {"ep", ep}}, Json{{"cmd", "td_send"}, {"d", "x"}},
        Json{{"cmd", "td_send"}, {"ep", 5}, {"d", "x"}},
        Json{{"cmd", "td_send"}, {"ep", ep}, {"d", 5}},
        Json{{"cmd", "td_send"}, {"ep", ep}, {"d", nullptr}}}) {
    run(command);
  }
  run({{"cmd", "td_send"}, {"ep", ep}, {"d", "complete"}});
  EXPECT_EQ(phone.receive(), "complete");
  EXPECT_EQ(phone.receive(50), std::nullopt);
  EXPECT_EQ(events.ofType("td_pkt").size(), 1u) << "the phone's hello, nothing about the sends";
}

}  // namespace
}  // namespace quorvel::test
