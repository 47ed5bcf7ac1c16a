/*
 * Sends the numbered datagrams of a set of UDP peers and checks the replies. One thread, the one
 * in run(), does both in turn, so the per-peer reply positions need no lock; progress reaches
 * other threads through atomics. The key tables are filled in the constructor and then just read.
 */
#include "soak/udp_peers.h"

#include <chrono>
#include <thread>

#include "soak/soak_texts.h"
#include "soak/tick_schedule.h"

namespace quorvel::soak {
namespace {

using Clock = std::chrono::steady_clock;

// Replies still in flight when sending ends arrive within milliseconds; this only bounds the
// wait when the caller never says stop.
constexpr std::chrono::seconds kReceiveLimitAfterSending{30};
constexpr std::chrono::milliseconds kReplyPoll{10};

}  // namespace

UdpPeers::UdpPeers(int count)
    : sent_(std::make_unique<std::atomic<uint64_t>[]>(static_cast<std::size_t>(count))),
      repliesPerPeer_(static_cast<std::size_t>(count), 0) {
  for (int peer = 0; peer < count; ++peer) {
    peers_.push_back(std::make_unique<test::TestPeer>());
    keys_.push_back(peers_.back()->key());
    byKey_.emplace(keys_.back(), peer);
  }
}

std::optional<int> UdpPeers::peerOf(const std::string& key) const {
  const auto found = byKey_.find(key);
  if (found == byKey_.end()) return std::nullopt;
  return found->second;
}

// Adds up counters read one by one, so during sending the sum is no snapshot of a single moment.
uint64_t UdpPeers::totalSent() const {
  uint64_t total = 0;
  for (int peer = 0; peer < count(); ++peer) total += sent(peer);
  return total;
}

void UdpPeers::run(uint16_t port, double seconds) {
  runOnSchedule(
      kTick, seconds,
      [&](uint64_t tick) {
        // The tick is the datagram number, so each peer counts from 0; 50 peers at 100 ticks a
        // second make 5,000 datagrams.
        for (int peer = 0; peer < count(); ++peer) {
          // Counted first: the checker may see the datagram before sendTo has returned.
          ++sent_[static_cast<std::size_t>(peer)];
          peers_[static_cast<std::size_t>(peer)]->sendTo(port, datagramText(peer, tick));
        }
      },
      [&] { readReplies(); });
  // Set after the last count, so whoever sees it true reads final totals.
  sendingDone_ = true;
  const auto limit = Clock::now() + kReceiveLimitAfterSending;
  while (!stopReceiving_ && Clock::now() < limit) {
    std::this_thread::sleep_for(kReplyPoll);
    readReplies();
  }
  // Picks up replies that came in between the last poll and the stop.
  readReplies();
}

void UdpPeers::readReplies() {
  for (int peer = 0; peer < count(); ++peer) {
    auto& received = repliesPerPeer_[static_cast<std::size_t>(peer)];
    while (auto reply = peers_[static_cast<std::size_t>(peer)]->receive(0)) {
      if (*reply == replyText(peer, received)) {
        ++repliesReceived_;
      } else {
        ++repliesWrong_;
      }
      // Advances on wrong replies too. If reply 2 is lost, reply 3 is compared with number 2 and
      // counted wrong, and so are those after it.
      ++received;
    }
  }
}

}  // namespace quorvel::soak
