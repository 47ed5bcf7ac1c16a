// One datagram into the eye-tracking receiver, from a sender address and port of the fuzzer's
// choosing, with the peer key built as the UDP socket builds it. Checks the "td_pkt" event (and,
// through the sink, that the receiver's own line is the writer's line of it byte for byte),
// that a reply to the key goes back to the same address, and that the sweep keeps or drops
// the peer at the right time.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "checked_sink.h"
#include "fuzz_input.h"
#include "platform/linux/network/peer_address.h"
#include "reference_utf8.h"
#include "support/manual_loop.h"
#include "truedepth/truedepth_receiver.h"
#include "unit/truedepth/fakes.h"

namespace quorvel::fuzz {
namespace {

constexpr uint16_t kBoundPort = 47650;
constexpr uint32_t kLoopbackScope = 1;  // lo is interface 1
// Scope byte: 0 no scope, 1 the loopback interface, anything else that raw interface index.
constexpr uint8_t kScopeNone = 0;
constexpr uint8_t kScopeLoopback = 1;
// Flags byte: bit 0 repeats the datagram halfway through the wait; the other bits give the
// wait in quarter seconds (up to 31.75 s, past the idle limit and several sweeps).
constexpr uint8_t kRepeatHalfway = 0x01;
constexpr double kWaitStep = 0.25;
const std::string kReply = "ack";
// Sweeps run every 5 s from the start; a peer silent for more than 15 s goes at the next one.
constexpr double kSweepEverySeconds = 5.0;
constexpr double kIdleLimitSeconds = 15.0;

// Datagrams the fuzzer hands in, readable through an eventfd like a socket with a queue.
class QueueSocket final : public DatagramSocket {
 public:
  QueueSocket() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) fail("no eventfd");
  }
  ~QueueSocket() override { ::close(fd_); }
  QueueSocket(const QueueSocket&) = delete;
  QueueSocket& operator=(const QueueSocket&) = delete;

  int fd() const override { return fd_; }
  uint16_t boundPort() const override { return kBoundPort; }
  std::optional<Datagram> receive() override {
    if (queued_.empty()) return std::nullopt;
    Datagram next = std::move(queued_.front());
    queued_.pop_front();
    if (queued_.empty()) {
      uint64_t count = 0;
      if (::read(fd_, &count, sizeof count) != sizeof count) fail("eventfd read");
    }
    return next;
  }
  void send(const std::string& peer, const std::string& bytes) override {
    sent.push_back({peer, bytes});
  }

  void arrive(Datagram datagram) {
    queued_.push_back(std::move(datagram));
    const uint64_t one = 1;
    if (::write(fd_, &one, sizeof one) != sizeof one) fail("eventfd write");
  }

  std::vector<Datagram> sent;

 private:
  int fd_;
  std::deque<Datagram> queued_;
};

class QueueNetwork final : public DatagramNetwork {
 public:
  OpenResult open(uint16_t) override {
    auto made = std::make_unique<QueueSocket>();
    socket = made.get();
    return made;
  }
  QueueSocket* socket = nullptr;
};

sockaddr_in6 senderFrom(FuzzInput& input) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  const auto bytes = input.bytes(sizeof address.sin6_addr);
  std::memcpy(&address.sin6_addr, bytes.data(), bytes.size());
  address.sin6_port = static_cast<uint16_t>(input.byte() | (input.byte() << 8));
  const uint8_t scope = input.byte();
  address.sin6_scope_id = scope == kScopeNone       ? 0
                          : scope == kScopeLoopback ? kLoopbackScope
                                                    : scope;
  return address;
}

bool sameAddress(const sockaddr_in6& a, const sockaddr_in6& b) {
  return std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0 &&
         a.sin6_port == b.sin6_port;
}

// Whether a peer last heard at lastSeen(t) survives every sweep up to `wait` after its first
// datagram (times relative to it, which came at the start).
template <typename LastSeen>
bool survives(double wait, LastSeen lastSeen) {
  for (double at = kSweepEverySeconds; at <= wait; at += kSweepEverySeconds) {
    if (at - lastSeen(at) > kIdleLimitSeconds) return false;
  }
  return true;
}

}  // namespace
}  // namespace quorvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quorvel;
  using namespace quorvel::fuzz;
  FuzzInput input(data, size);
  const sockaddr_in6 sender = senderFrom(input);
  const uint8_t flags = input.byte();
  const auto payload = input.rest();
  const std::string bytes(payload.begin(), payload.end());
  const double wait = (flags >> 1) * kWaitStep;
  const bool repeat = (flags & kRepeatHalfway) != 0;

  test::ManualLoop loop;
  CheckedSink sink;
  QueueNetwork network;
  test::FakeAdvertiser advertiser;
  TrueDepthReceiver receiver(loop, sink, network, advertiser, [] { return std::string("Mac"); });
  receiver.start(0, "fuzz");
  loop.runPending();
  if (!network.socket) fail("receiver did not open its socket");
  QueueSocket& socket = *network.socket;

  const std::string key = platform::peerText(sender);
  if (!referenceUtf8(key)) fail("peer key is not UTF-8: " + key);
  const std::size_t eventsBefore = sink.count();
  socket.arrive({key, bytes});
  loop.runPending();
  const bool forwarded = !bytes.empty() && referenceUtf8(bytes);
  if (sink.count() - eventsBefore != (forwarded ? 1u : 0u)) fail("wrong number of td_pkt events");
  if (forwarded && sink.last() != Json{{"t", "td_pkt"}, {"ep", key}, {"d", bytes}}) {
    fail("td_pkt does not carry the peer and the datagram: " + sink.last().dump());
  }

  // A reply to the key reaches the address it came from.
  receiver.send(key, kReply);
  loop.runPending();
  if (socket.sent.size() != 1 || socket.sent[0].peer != key) fail("reply not sent to the peer");
  const bool nameable = sender.sin6_scope_id == 0 || sender.sin6_scope_id == kLoopbackScope;
  if (sender.sin6_port != 0 && nameable) {
    const auto back = platform::parsePeer(key);
    if (!back || !sameAddress(*back, sender))
      fail("peer key does not lead back to its sender: " + key);
  }

  // The sweep: only a non-empty datagram keeps a peer alive.
  const double half = wait / 2;
  loop.advance(half);
  if (repeat) socket.arrive({key, bytes});
  loop.advance(wait - half);
  const bool refreshed = repeat && !bytes.empty();
  const bool expected =
      survives(wait, [&](double at) { return refreshed && at > half ? half : 0.0; });
  socket.sent.clear();
  receiver.send(key, kReply);
  loop.runPending();
  if (socket.sent.empty() == expected) {
    fail(std::string("peer ") + (expected ? "dropped" : "kept") + " after " + std::to_string(wait) +
         " s");
  }
  return 0;
}
