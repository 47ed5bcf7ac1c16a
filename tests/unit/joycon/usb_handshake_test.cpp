// The USB handshake against pads of every temper, seeded and random: each USB command answered
// always, never or only at first, late, twice, or mixed with replies to other commands. Whatever
// the pad does, the handshake ends once, in time, in its order, and is never repeated.
#include "joycon/usb_handshake.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "support/manual_loop.h"

namespace quorvel::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kHandshake = 0x02, kHighSpeed = 0x03, kForceUsb = 0x04;
// Two waits of 1 s for the first handshake, 1 s for each of the next two, 0.1 s after "USB
// only".
constexpr double kLongestHandshake = 1.0 + 1.0 + 1.0 + 1.0 + 0.1;

struct Temper {
  // Per command: how many times it is answered (-1: always), and each answer's delay range.
  std::map<uint8_t, int> answers;
  double minDelay = 0, maxDelay = 0;
  bool duplicates = false;    // some answers come twice
  bool strayReplies = false;  // replies to commands not sent
};

// A pad on the manual loop that answers report 0x80 as its temper says.
class TemperedPad final : public HidDevice {
 public:
  TemperedPad(ManualLoop& loop, Temper temper, uint32_t seed)
      : loop_(loop), temper_(std::move(temper)), random_(seed) {}
  void onInputReport(ReportHandler handler) override { handler_ = std::move(handler); }
  void writeOutputReport(std::span<const uint8_t> report) override {
    sent.push_back({loop_.now(), Bytes(report.begin(), report.end())});
    if (report.size() < 2 || report[0] != 0x80) return;
    const uint8_t command = report[1];
    int& left = temper_.answers[command];
    if (command == kForceUsb || left == 0) return;
    if (left > 0) --left;
    answerLater(command);
    if (temper_.duplicates && coin()) answerLater(command);
    if (temper_.strayReplies && coin()) answerLater(static_cast<uint8_t>(random_() % 6));
  }
  struct Sent {
    double at;
    Bytes bytes;
  };
  std::vector<Sent> sent;
  std::function<void(std::span<const uint8_t>)> deliver;

 private:
  bool coin() { return random_() % 2 == 0; }
  void answerLater(uint8_t command) {
    std::uniform_real_distribution<double> delay(temper_.minDelay, temper_.maxDelay);
    timers_.push_back(loop_.after(delay(random_), [this, command] {
      Bytes reply(64, 0);
      reply[0] = 0x81;
      reply[1] = command;
      if (deliver) deliver(reply);
    }));
  }

  ManualLoop& loop_;
  Temper temper_;
  std::mt19937 random_;
  ReportHandler handler_;
  std::vector<std::unique_ptr<EventLoop::Handle>> timers_;
};

Temper randomTemper(std::mt19937& random) {
  const auto count = [&] {
    const int kinds[] = {-1, -1, 0, 1, 2};
    return kinds[random() % 5];
  };
  Temper t;
  t.answers = {{kHandshake, count()}, {kHighSpeed, count()}};
  const double delays[] = {0.0, 0.01, 0.3, 0.9, 1.2, 2.5};
  t.minDelay = delays[random() % 3];
  t.maxDelay = t.minDelay + delays[random() % 6];
  t.duplicates = random() % 3 == 0;
  t.strayReplies = random() % 3 == 0;
  return t;
}

TEST(UsbHandshakeTest, SeededTempersAlwaysEndOnceInOrderAndInTime) {
  constexpr uint32_t kSeeds = 400;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    ManualLoop loop;
    TemperedPad pad(loop, randomTemper(random), seed);
    int finished = 0;
    double finishedAt = -1;
    UsbHandshake handshake(loop, pad, Logger("joycon"), HidBus::usb, [&] {
      ++finished;
      finishedAt = loop.now();
    });
    pad.deliver = [&](std::span<const uint8_t> reply) { handshake.handleReply(reply); };
    const double t0 = loop.now();
    handshake.start();
    loop.advance(20.0);  // long after any answer, however late

    ASSERT_EQ(finished, 1) << "ends exactly once";
    EXPECT_TRUE(handshake.done());
    EXPECT_LE(finishedAt - t0, kLongestHandshake + 1e-9);
    // Everything went out before the end: nothing is repeated afterwards.
    Bytes commands;
    for (const auto& s : pad.sent) {
      EXPECT_LE(s.at, finishedAt + 1e-9);
      ASSERT_EQ(s.bytes.size(), 2u);
      EXPECT_EQ(s.bytes[0], 0x80);
      commands.push_back(s.bytes[1]);
    }
    // Either a pad that wants no handshake (two unanswered tries, no "USB only"), or the
    // whole order with the first handshake tried at most twice.
    const std::vector<Bytes> orders{{kHandshake, kHandshake},
                                    {kHandshake, kHighSpeed, kHandshake, kForceUsb},
                                    {kHandshake, kHandshake, kHighSpeed, kHandshake, kForceUsb}};
    EXPECT_NE(std::find(orders.begin(), orders.end(), commands), orders.end())
        << testing::PrintToString(commands);
    EXPECT_EQ(handshake.speaksUsb(), commands.back() == kForceUsb);
    // "USB only" again only to a pad that speaks USB.
    const std::size_t before = pad.sent.size();
    handshake.resendForceUsb();
    EXPECT_EQ(pad.sent.size(), before + (handshake.speaksUsb() ? 1u : 0u));
  }
}

TEST(UsbHandshakeTest, OtherBusesStartDoneAndAreNeverSentAnything) {
  ManualLoop loop;
  TemperedPad pad(loop, {}, 1);
  int finished = 0;
  UsbHandshake handshake(loop, pad, Logger("joycon"), HidBus::bluetooth, [&] { ++finished; });
  EXPECT_TRUE(handshake.done());
  EXPECT_FALSE(handshake.onUsb());
  handshake.resendForceUsb();
  loop.advance(5);
  EXPECT_TRUE(pad.sent.empty());
  EXPECT_EQ(finished, 0);
}

}  // namespace
}  // namespace quorvel::test
