// The device I/O of a hidraw node, with a SOCK_SEQPACKET socketpair standing in for the node:
// it keeps message boundaries the same way, so one read is one report.
#include "platform/linux/hid/hid_report_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "support/manual_loop.h"

namespace quorvel::platform {
namespace {

using Bytes = std::vector<uint8_t>;

// The channel holds one end of the socketpair and peer_ plays the device at the other. Reports
// that reach the handler are copied into reports_, and goneCount_ counts the removal calls.
class HidReportChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    // Non-blocking, so peerReads() with nothing waiting gives an empty result instead of hanging
    // the test.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds), 0);
    peer_ = fds[1];
    channel_ = std::make_unique<HidReportChannel>(loop_, fds[0], [this] { ++goneCount_; });
    channel_->onInputReport([this](std::span<const uint8_t> report) {
      reports_.emplace_back(report.begin(), report.end());
    });
  }
  void TearDown() override {
    channel_.reset();
    if (peer_ >= 0) ::close(peer_);
  }
  void peerSends(const Bytes& bytes) {
    ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  Bytes peerReads() {
    Bytes buffer(1024);
    const ssize_t count = ::read(peer_, buffer.data(), buffer.size());
    buffer.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return buffer;
  }
  void closePeer() {
    ::close(peer_);
    // Keeps TearDown from closing the same number again, which could by then belong to another
    // descriptor.
    peer_ = -1;
  }

  test::ManualLoop loop_;
  int peer_ = -1;
  std::unique_ptr<HidReportChannel> channel_;
  std::vector<Bytes> reports_;
  int goneCount_ = 0;
};

TEST_F(HidReportChannelTest, EachMessageIsOneReportWithItsBoundaries) {
  const Bytes full(49, 0x30);
  const Bytes shortOne{0x3F};
  // A SEQPACKET read drops what does not fit its buffer, so the 100 extra bytes must not turn up
  // as a fourth report.
  const Bytes tooLong(HidReportChannel::kMaxReportBytes + 100, 0x21);
  peerSends(full);
  peerSends(shortOne);
  peerSends(tooLong);
  loop_.runPending();
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[0], full);
  EXPECT_EQ(reports_[1], shortOne);
  EXPECT_EQ(reports_[2], Bytes(HidReportChannel::kMaxReportBytes, 0x21));  // truncated like hidraw
  EXPECT_EQ(goneCount_, 0);
}

TEST_F(HidReportChannelTest, OutputReportsAreWrittenWhole) {
  Bytes subcommand(49, 0);
  subcommand[0] = 0x01;
  // A mark in the last byte shows that the tail was written too.
  subcommand[48] = 0xAB;
  const Bytes rumble{0x10, 0x01, 0x00, 0x01, 0x40, 0x40, 0x00, 0x01, 0x40, 0x40};
  channel_->writeOutputReport(subcommand);
  channel_->writeOutputReport(rumble);
  EXPECT_EQ(peerReads(), subcommand);
  EXPECT_EQ(peerReads(), rumble);
}

TEST_F(HidReportChannelTest, ReportsWithoutHandlerAreDropped) {
  // With no handler the report must still be read off the socket: if it stayed queued, {0x30, 1}
  // would reach the handler set below.
  channel_->onInputReport(nullptr);
  peerSends({0x30, 1});
  loop_.runPending();
  channel_->onInputReport(
      [this](std::span<const uint8_t> r) { reports_.emplace_back(r.begin(), r.end()); });
  peerSends({0x30, 2});
  loop_.runPending();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], (Bytes{0x30, 2}));
}

TEST_F(HidReportChannelTest, DisappearingMidReadIsOneRemoval) {
  peerSends({0x30, 7});
  // The report is still unread when the other end closes, so the loop has to deliver it before it
  // tells of the removal.
  closePeer();
  loop_.runPending();
  EXPECT_EQ(reports_.size(), 1u);  // what was sent before still arrives
  EXPECT_EQ(goneCount_, 1);
  EXPECT_TRUE(channel_->gone());
  channel_->writeOutputReport(Bytes{0x10, 0});
  loop_.runPending();
  EXPECT_EQ(goneCount_, 1);
}

TEST_F(HidReportChannelTest, DisappearingMidWriteIsARemovalReportedLater) {
  closePeer();
  channel_->writeOutputReport(
      Bytes(49, 0x01));  // must neither raise SIGPIPE nor call back from inside
  // Still zero, because the writer may be in the middle of its own work; the handler waits for the
  // loop's next run.
  EXPECT_EQ(goneCount_, 0);
  loop_.runPending();
  EXPECT_EQ(goneCount_, 1);
}

TEST_F(HidReportChannelTest, RemovalHandlerMayDestroyTheChannel) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds), 0);
  std::unique_ptr<HidReportChannel> owned;
  // The handler destroys the channel from within the channel's own call, so the channel must not
  // touch its members once the handler returns.
  owned = std::make_unique<HidReportChannel>(loop_, fds[0], [&owned] { owned.reset(); });
  ::close(fds[1]);
  loop_.runPending();
  EXPECT_EQ(owned, nullptr);
}

TEST(OpenHidNode, FailureIsTheNegativeErrno) {
  // Descriptors start at 0, so a negative result cannot be taken for one.
  EXPECT_EQ(openHidNode("/nonexistent/hidraw0"), -ENOENT);
}

}  // namespace
}  // namespace quorvel::platform
