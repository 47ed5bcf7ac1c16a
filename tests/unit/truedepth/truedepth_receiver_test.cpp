#include "truedepth/truedepth_receiver.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>

#include "channel/dispatcher.h"
#include "support/manual_loop.h"
#include "support/recording_sink.h"
#include "support/udp_test_peer.h"
#include "unit/truedepth/fakes.h"

namespace quorvel::test {
namespace {

using Family = TestPeer::Family;
constexpr const char* kComputerName = "Studio Desk";

class TrueDepthReceiverTest : public testing::Test {
 protected:
  // Starts on a system-chosen port and returns it.
  uint16_t startAnywhere(std::optional<std::string> name = std::nullopt) {
    receiver.start(0, std::move(name));
    loop.runPending();
    const auto listens = events.ofType("td_listen");
    EXPECT_FALSE(listens.empty());
    EXPECT_TRUE(listens.back().value("ok", false));
    events.clear();
    return listens.back().value("port", uint16_t{0});
  }
  std::vector<Json> packets() const { return events.ofType("td_pkt"); }
  void reply(const TestPeer& peer, const std::string& text) {
    receiver.send(peer.key(), text);
    loop.runPending();
  }

  ManualLoop loop;
  RecordingSink events;
  ScriptedNetwork network;
  FakeAdvertiser advertiser;
  TrueDepthReceiver receiver{loop, events, network, advertiser,
                             [] { return std::string(kComputerName); }};
};

TEST_F(TrueDepthReceiverTest, DatagramsArriveAsPacketsKeyedByAddressAndPort) {
  const uint16_t port = startAnywhere();
  TestPeer phone4(Family::v4), other4(Family::v4), phone6(Family::v6);
  phone4.sendTo(port, R"({"gaze":[0.25,-1]})");
  other4.sendTo(port, "second");
  phone6.sendTo(port, "über 👀");
  loop.runPending();

  const auto received = packets();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0],
            (Json{{"t", "td_pkt"}, {"ep", phone4.key()}, {"d", R"({"gaze":[0.25,-1]})"}}));
  EXPECT_EQ(received[1]["ep"], other4.key());
  EXPECT_NE(phone4.key(), other4.key());
  EXPECT_EQ(received[2]["ep"], phone6.key());
  EXPECT_EQ(received[2]["d"], "über 👀");
}

TEST_F(TrueDepthReceiverTest, EmptyAndInvalidDatagramsAreNotForwarded) {
  const uint16_t port = startAnywhere();
  TestPeer phone;
  phone.sendTo(port, "");
  phone.sendTo(port, std::string("\xff\xfe", 2));
  phone.sendTo(port, std::string("ok\xc3", 3));  // truncated sequence
  phone.sendTo(port, "after");
  loop.runPending();

  const auto received = packets();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["d"], "after");
}

TEST_F(TrueDepthReceiverTest, RepliesReachOnlyRegisteredPeersAsExactBytes) {
  const uint16_t port = startAnywhere();
  TestPeer phone4(Family::v4), phone6(Family::v6), stranger;
  phone4.sendTo(port, "hi");
  phone6.sendTo(port, "hi");
  loop.runPending();

  reply(phone4, "校准 ✓");
  reply(phone6, "");
  reply(stranger, "not for you");
  receiver.send("garbage", "x");
  loop.runPending();

  EXPECT_EQ(phone4.receive(), "校准 ✓");
  EXPECT_EQ(phone6.receive(), "");
  EXPECT_EQ(stranger.receive(50), std::nullopt);
  EXPECT_EQ(phone4.receive(50), std::nullopt);
  EXPECT_EQ(events.events().size(), 2u);  // the two packets, nothing about the replies
}

// Strict mode: a reply that reaches no phone is a "warning" about "td_send"; one that reaches
// its phone is not.
TEST_F(TrueDepthReceiverTest, InStrictModeAReplyToNoKnownPhoneIsWarnedOf) {
  Dispatcher strict(events, /*strict=*/true);
  receiver.warnInto(strict);
  const uint16_t port = startAnywhere();
  TestPeer phone, stranger;
  phone.sendTo(port, "hi");
  loop.runPending();
  events.clear();
  reply(phone, "ack");
  EXPECT_TRUE(events.ofType("warning").empty());
  reply(stranger, "not for you");
  const auto warnings = events.ofType("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["cmd"], "td_send");
  EXPECT_NE(warnings[0]["msg"].get<std::string>().find(stranger.key()), std::string::npos);
}

// Sweeps run 5, 10, 15, 20 s after start; a peer must be silent for more than 15 s to go.
TEST_F(TrueDepthReceiverTest, SilentPeerIsDroppedAtTheFirstSweepPastTheLimit) {
  const uint16_t port = startAnywhere();
  TestPeer phone;
  phone.sendTo(port, "hello");
  loop.runPending();

  loop.advance(15.0);
  reply(phone, "still here");  // a reply does not count as hearing from the phone
  EXPECT_EQ(phone.receive(), "still here");

  loop.advance(5.0);
  reply(phone, "gone");
  EXPECT_EQ(phone.receive(50), std::nullopt);

  phone.sendTo(port, "back");  // a later datagram makes it a peer again
  loop.runPending();
  reply(phone, "welcome back");
  EXPECT_EQ(phone.receive(), "welcome back");
  EXPECT_EQ(packets().back()["d"], "back");
}

// A peer heard last at `heard` s after start is still there just before the sweep at `goneAt`
// and gone just after it: the first multiple of 5 s more than 15 s after `heard`.
TEST_F(TrueDepthReceiverTest, SweepsEveryFiveSecondsDropPeersSilentForMoreThanFifteen) {
  struct Case {
    double heard, goneAt;
  };
  const Case cases[] = {
      {0.0, 20.0},  // 15 s silent at the sweep at 15 s is not more than 15
      {4.5, 20.0},  // 15.5 s at 20 s
      {9.0, 25.0},  // 11 s at 20 s, 16 s at 25 s
  };
  const double start = loop.now();
  const uint16_t port = startAnywhere();
  const auto advanceTo = [&](double at) { loop.advance(start + at - loop.now()); };
  std::vector<std::unique_ptr<TestPeer>> peers;
  for (const auto& c : cases) {
    advanceTo(c.heard);
    peers.push_back(std::make_unique<TestPeer>());
    peers.back()->sendTo(port, "hello");
    loop.runPending();
  }
  for (const double at : {19.99, 20.01, 24.99, 25.01}) {
    advanceTo(at);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(testing::Message() << "heard at " << cases[i].heard << ", now " << at);
      reply(*peers[i], "there?");
      if (at < cases[i].goneAt) {
        EXPECT_EQ(peers[i]->receive(), "there?");
      } else {
        EXPECT_EQ(peers[i]->receive(50), std::nullopt);
      }
    }
  }
}

TEST_F(TrueDepthReceiverTest, InvalidTextKeepsAPeerAliveButEmptyDatagramsDoNot) {
  const uint16_t port = startAnywhere();
  TestPeer binary, empty, onlyEmpty;
  binary.sendTo(port, "start");
  empty.sendTo(port, "start");
  onlyEmpty.sendTo(port, "");  // a first datagram makes a peer even when it is empty
  loop.runPending();
  reply(onlyEmpty, "known");
  EXPECT_EQ(onlyEmpty.receive(), "known");
  for (int second = 4; second <= 16; second += 4) {
    loop.advance(4.0);
    binary.sendTo(port, std::string("\x80", 1));
    empty.sendTo(port, "");
    onlyEmpty.sendTo(port, "");
    loop.runPending();
  }
  loop.advance(4.0);  // the sweep at 20 s: 20 s since "start", 4 s since the last invalid datagram
  reply(binary, "a");
  reply(empty, "b");
  reply(onlyEmpty, "c");
  EXPECT_EQ(binary.receive(), "a");
  EXPECT_EQ(empty.receive(50), std::nullopt);
  EXPECT_EQ(onlyEmpty.receive(50), std::nullopt);
}

TEST_F(TrueDepthReceiverTest, StopDropsPeersClosesThePortAndAlwaysReports) {
  receiver.stop();  // while idle
  loop.runPending();
  EXPECT_EQ(events.events(),
            (std::vector<Json>{{{"t", "td_listen"}, {"ok", false}, {"stopped", true}}}));
  events.clear();

  const uint16_t port = startAnywhere();
  TestPeer phone;
  phone.sendTo(port, "x");
  loop.runPending();
  receiver.stop();
  loop.runPending();
  reply(phone, "after stop");
  EXPECT_EQ(phone.receive(50), std::nullopt);
  EXPECT_EQ(advertiser.withdrawals, 1);
  EXPECT_EQ(loop.armedTimers(), 0u);  // the sweeper is gone too

  phone.sendTo(port, "nobody listens");
  loop.runPending();
  EXPECT_EQ(packets().size(), 1u);
}

TEST_F(TrueDepthReceiverTest, SecondStartDropsPeersSilently) {
  const uint16_t first = startAnywhere();
  TestPeer phone;
  phone.sendTo(first, "x");
  loop.runPending();
  events.clear();

  receiver.start(0, "Other");
  loop.runPending();
  const auto listens = events.ofType("td_listen");
  ASSERT_EQ(events.events().size(), 1u);  // the new listener's report, no "stopped" before it
  ASSERT_EQ(listens.size(), 1u);
  EXPECT_EQ(listens[0]["ok"], true);
  const uint16_t second = listens[0]["port"];
  reply(phone, "old peer");
  EXPECT_EQ(phone.receive(50), std::nullopt);
  EXPECT_EQ(advertiser.withdrawals, 1);
  EXPECT_EQ(advertiser.publications.back().name, "Other");
  EXPECT_EQ(advertiser.publications.back().port, second);
  EXPECT_EQ(loop.armedTimers(), 1u);  // one sweeper, not two
}

TEST_F(TrueDepthReceiverTest, ListensOnTheDefaultPortUnderTheComputerName) {
  network.script.push_back(DatagramNetwork::CreateFailed{"unused"});  // keep 47650 untouched
  receiver.start(std::nullopt, "");
  loop.runPending();
  EXPECT_EQ(network.ports, std::vector<uint16_t>{kTrueDepthDefaultPort});

  startAnywhere(std::nullopt);
  ASSERT_FALSE(advertiser.publications.empty());
  EXPECT_EQ(advertiser.publications.back().name, kComputerName);
}

// The daemon reads a name as C text: what it registers is what is published, and a name that
// is nothing before its NUL is published as the computer's. "td_listen" keeps the whole name.
TEST_F(TrueDepthReceiverTest, ANameWithANulIsPublishedCutBeforeIt) {
  const struct {
    std::string asked;
    std::string published;
  } cases[] = {{std::string("Desk\0Phone", 10), "Desk"},
               {std::string("\0Phone", 6), kComputerName},
               {std::string("\0", 1), kComputerName}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.published);
    receiver.start(0, c.asked);
    loop.runPending();
    EXPECT_EQ(advertiser.publications.back().name, c.published);
    const auto listens = events.ofType("td_listen");
    ASSERT_FALSE(listens.empty());
    EXPECT_EQ(listens.back()["name"], c.asked);
  }
}

TEST_F(TrueDepthReceiverTest, ReadyReportsTheBoundPortAndNameThenAdvertises) {
  receiver.start(0, "Desk");
  loop.runPending();
  const auto listens = events.ofType("td_listen");
  ASSERT_EQ(listens.size(), 1u);
  const uint16_t port = listens[0]["port"];
  EXPECT_NE(port, 0);
  EXPECT_EQ(listens[0], (Json{{"t", "td_listen"}, {"ok", true}, {"port", port}, {"name", "Desk"}}));
  ASSERT_EQ(advertiser.publications.size(), 1u);
  EXPECT_EQ(advertiser.publications[0].type, "_quorvel._udp");
  EXPECT_EQ(advertiser.publications[0].port, port);

  advertiser.current.registered("Desk #2");
  advertiser.current.unavailable("Daemon not running");
  EXPECT_EQ(events.ofType("td_service"),
            (std::vector<Json>{{{"t", "td_service"}, {"name", "Desk #2"}}}));
  EXPECT_EQ(events.ofType("log").size(), 1u);
  EXPECT_NE(events.ofType("log")[0]["msg"].get<std::string>().find("Daemon not running"),
            std::string::npos);
}

struct FailureCase {
  const char* label;
  uint16_t port;
  std::vector<std::variant<DatagramNetwork::CreateFailed, DatagramNetwork::BindFailed>> failures;
  std::vector<uint16_t> portsTried;
  std::optional<std::string> log;
  std::optional<std::string> error;  // nothing: the fallback listener reports ok
};

// Keeps ctest's case names readable instead of a dump of the struct's bytes.
void PrintTo(const FailureCase& param, std::ostream* out) { *out << param.label; }

class ListenFailureTest : public TrueDepthReceiverTest,
                          public testing::WithParamInterface<FailureCase> {};

TEST_P(ListenFailureTest, MapsToOneFallbackThenTheBareError) {
  const auto& param = GetParam();
  for (const auto& failure : param.failures) {
    std::visit([&](const auto& f) { network.script.push_back(f); }, failure);
  }
  receiver.start(param.port, "Desk");
  loop.runPending();

  EXPECT_EQ(network.ports, param.portsTried);
  const auto logs = events.ofType("log");
  if (param.log) {
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["msg"], *param.log);
  } else {
    EXPECT_TRUE(logs.empty());
  }
  const auto listens = events.ofType("td_listen");
  ASSERT_EQ(listens.size(), 1u);
  if (param.error) {
    const char* code =
        param.error->starts_with("开监听失败：") ? "listener_unavailable" : "udp_port_taken";
    EXPECT_EQ(listens[0],
              (Json{{"t", "td_listen"}, {"ok", false}, {"error", *param.error}, {"code", code}}));
  } else {
    EXPECT_EQ(listens[0]["ok"], true);
    EXPECT_EQ(listens[0]["name"], "Desk");
    EXPECT_NE(listens[0]["port"], 0);
  }
  EXPECT_EQ(loop.armedTimers(), 1u);  // the sweeper runs even after a failure
}

using Create = DatagramNetwork::CreateFailed;
using Bind = DatagramNetwork::BindFailed;
const std::string kFallback5000 = "原深感：端口 5000 开不了（Address already in use），换随机端口";

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenFailureTest,
    testing::Values(FailureCase{"CreateFailsWithoutFallback",
                                5000,
                                {Create{"Too many open files"}},
                                {5000},
                                std::nullopt,
                                "开监听失败：Too many open files"},
                    FailureCase{"BindFailsThenSystemPort",
                                5000,
                                {Bind{"Address already in use"}},
                                {5000, 0},
                                kFallback5000,
                                std::nullopt},
                    FailureCase{"FallbackFailsToo",
                                5000,
                                {Bind{"Address already in use"}, Bind{"No buffer space available"}},
                                {5000, 0},
                                kFallback5000,
                                "No buffer space available"},
                    FailureCase{"FallbackCannotCreate",
                                5000,
                                {Bind{"Address already in use"}, Create{"Too many open files"}},
                                {5000, 0},
                                kFallback5000,
                                "开监听失败：Too many open files"},
                    FailureCase{"PortZeroFailsAtOnce",
                                0,
                                {Bind{"Address already in use"}},
                                {0},
                                std::nullopt,
                                "Address already in use"}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(TrueDepthReceiverTest, EveryStartHasItsOwnFallback) {
  for (int round = 0; round < 2; ++round) {
    network.script.push_back(Bind{"Address already in use"});
    network.script.push_back(Bind{"Address already in use"});
    receiver.start(5000, "Desk");
    loop.runPending();
  }
  EXPECT_EQ(events.ofType("log").size(), 2u);
  EXPECT_EQ(network.ports, (std::vector<uint16_t>{5000, 0, 5000, 0}));
}

// A socket that takes a whole flood from the kernel at its first receive: its descriptor goes
// quiet while it still holds datagrams.
class BatchedSocket final : public DatagramSocket {
 public:
  explicit BatchedSocket(int count) : fd_(::eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC)) {
    for (int i = 0; i < count; ++i) held_.push_back({"127.0.0.1:4000", std::to_string(i)});
  }
  ~BatchedSocket() override { ::close(fd_); }
  BatchedSocket(const BatchedSocket&) = delete;
  BatchedSocket& operator=(const BatchedSocket&) = delete;

  int fd() const override { return fd_; }
  uint16_t boundPort() const override { return 4000; }
  std::optional<Datagram> receive() override {
    if (!taken_) {
      uint64_t wakeUps = 0;
      taken_ = ::read(fd_, &wakeUps, sizeof wakeUps) == sizeof wakeUps;
    }
    if (held_.empty()) return std::nullopt;
    ++receives_;
    Datagram next = std::move(held_.front());
    held_.pop_front();
    return next;
  }
  void send(const std::string&, const std::string&) override {}
  uint64_t dropped() const override { return dropped_; }

  void drop(uint64_t count) { dropped_ += count; }
  int receives() const { return receives_; }
  // More datagrams from the kernel, with a wake-up.
  void refill(int count) {
    for (int i = 0; i < count; ++i) held_.push_back({"127.0.0.1:4000", "more"});
    const uint64_t one = 1;
    taken_ = ::write(fd_, &one, sizeof one) != sizeof one;
  }

 private:
  int fd_;
  bool taken_ = false;  // the flood has left the kernel: the descriptor shows nothing more
  std::deque<Datagram> held_;
  uint64_t dropped_ = 0;
  int receives_ = 0;  // datagrams handed out
};

TEST_F(TrueDepthReceiverTest, DatagramsHeldPastOneWakeUpArriveWithoutAnotherWakeUp) {
  constexpr int kFlood = 150;  // more than two wake-ups' worth
  network.script.push_back(std::make_unique<BatchedSocket>(kFlood));
  receiver.start(0, "Desk");
  loop.runPending();

  const auto received = packets();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kFlood));
  for (int i = 0; i < kFlood; ++i) EXPECT_EQ(received[i]["d"], std::to_string(i));
}

// A writer whose bound the test sets: it says "full" while `full` holds, and the test plays
// its room report.
class BoundedSink final : public EventSink {
 public:
  void emit(const Json& event) override { events.push_back(event); }
  bool emitBoundedLines(const std::string& lines) override {
    emitLines(lines);
    return !full;
  }
  std::size_t boundedRoom() override { return roomBytes; }
  void onBoundedRoom(std::function<void()> handler) override { room = std::move(handler); }
  std::vector<Json> ofType(const std::string& type) const {
    std::vector<Json> matching;
    for (const auto& event : events) {
      if (event.value("t", "") == type) matching.push_back(event);
    }
    return matching;
  }

  std::vector<Json> events;
  bool full = false;
  std::size_t roomBytes = SIZE_MAX;
  std::function<void()> room;
};

// While the writer is full the socket is not read at all, whatever it holds; once the writer
// has room, reading goes on where it stopped, and when the socket has been read dry one notice
// says how many datagrams the system dropped since the last notice. An episode without drops
// says nothing.
TEST(TrueDepthReceiverHeldBack, AFullWriterStopsTheReadingUntilItHasRoomThenOneNoticeCounts) {
  ManualLoop loop;
  BoundedSink events;
  ScriptedNetwork network;
  FakeAdvertiser advertiser;
  TrueDepthReceiver receiver(loop, events, network, advertiser, [] { return std::string("PC"); });
  auto socket = std::make_unique<BatchedSocket>(200);
  BatchedSocket& held = *socket;
  network.script.push_back(std::move(socket));
  ASSERT_TRUE(events.room);

  events.full = true;
  held.drop(20);  // before the writer was full: counted with the rest
  receiver.start(0, "Desk");
  loop.runPending();
  loop.runPending();
  EXPECT_EQ(events.ofType("td_pkt").size(), 64u);  // one wake-up's worth, then nothing
  EXPECT_EQ(held.receives(), 64);

  held.drop(500);
  events.full = false;
  events.room();  // from the writer's thread: the receiver goes on on its own loop
  EXPECT_EQ(events.ofType("td_pkt").size(), 64u);
  loop.runPending();
  const auto packets = events.ofType("td_pkt");
  ASSERT_EQ(packets.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(packets[i]["d"], std::to_string(i));
  EXPECT_EQ(
      events.ofType("log"),
      (std::vector<Json>{{{"t", "log"},
                          {"msg", "原深感：事件输出跟不上，丢了 520 个数据包"},
                          {"code", "datagrams_dropped"}}}));

  events.room();  // a late report changes nothing
  loop.runPending();
  held.refill(100);
  events.full = true;
  loop.runPending();  // held back again, nothing dropped this time
  events.full = false;
  events.room();
  loop.runPending();
  EXPECT_EQ(events.ofType("td_pkt").size(), 300u);
  EXPECT_EQ(events.ofType("log").size(), 1u);
}

// The writer's room is looked at before each datagram is read, not after a wake-up's worth,
// so the bound holds to one line: with no room nothing is read, with a byte of room one line.
TEST(TrueDepthReceiverHeldBack, TheRoomIsLookedAtBeforeEachDatagramIsRead) {
  for (const auto& [roomBytes, expectedReads] :
       {std::pair<std::size_t, int>{0, 0}, {1, 1}, {SIZE_MAX, 64}}) {
    SCOPED_TRACE(roomBytes);
    ManualLoop loop;
    BoundedSink events;
    ScriptedNetwork network;
    FakeAdvertiser advertiser;
    TrueDepthReceiver receiver(loop, events, network, advertiser, [] { return std::string("PC"); });
    auto socket = std::make_unique<BatchedSocket>(200);
    BatchedSocket& held = *socket;
    network.script.push_back(std::move(socket));
    events.roomBytes = roomBytes;
    events.full = true;
    receiver.start(0, "Desk");
    loop.runPending();
    loop.runPending();
    EXPECT_EQ(held.receives(), expectedReads);
    EXPECT_EQ(events.ofType("td_pkt").size(), static_cast<std::size_t>(expectedReads));
  }
}

TEST_F(TrueDepthReceiverTest, TakenPortFallsBackOnTheRealNetwork) {
  TestPeer holder(Family::v4);  // binds without address reuse, so the port cannot be shared
  receiver.start(holder.port(), "Desk");
  loop.runPending();
  const auto logs = events.ofType("log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["msg"], "原深感：端口 " + std::to_string(holder.port()) +
                                " 开不了（Address already in use），换随机端口");
  const auto listens = events.ofType("td_listen");
  ASSERT_EQ(listens.size(), 1u);
  EXPECT_EQ(listens[0]["ok"], true);
  EXPECT_NE(listens[0]["port"], holder.port());
}

}  // namespace
}  // namespace quorvel::test
