#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/udp_test_peer.h"

namespace quorvel::soak {

// The phones of the soak: UDP sockets on 127.0.0.1, each on its own port, sending numbered
// datagrams to the receiver at a steady total rate and checking the replies they get back.
class UdpPeers {
 public:
  static constexpr double kTick = 0.010;  // every peer sends one datagram per tick

  explicit UdpPeers(int count);

  int count() const { return static_cast<int>(peers_.size()); }
  // The bridge's key for a peer ("127.0.0.1:port"), and back; safe from any thread.
  const std::string& key(int peer) const { return keys_[static_cast<std::size_t>(peer)]; }
  std::optional<int> peerOf(const std::string& key) const;

  // Blocking: sends for `seconds` to the receiver's port, then keeps reading replies until
  // stopReceiving() (or a hard limit). Every send is due on a fixed schedule, so the count is
  // exact: count() datagrams per tick.
  void run(uint16_t port, double seconds);
  void stopReceiving() { stopReceiving_ = true; }

  // Datagrams sent so far (final once sendingDone()).
  uint64_t sent(int peer) const { return sent_[static_cast<std::size_t>(peer)]; }
  uint64_t totalSent() const;
  bool sendingDone() const { return sendingDone_; }
  // Replies that arrived intact and in order, and those that did not.
  uint64_t repliesReceived() const { return repliesReceived_; }
  uint64_t repliesWrong() const { return repliesWrong_; }

 private:
  void readReplies();

  std::vector<std::unique_ptr<test::TestPeer>> peers_;
  std::vector<std::string> keys_;
  std::unordered_map<std::string, int> byKey_;
  std::unique_ptr<std::atomic<uint64_t>[]> sent_;
  std::vector<uint64_t> repliesPerPeer_;
  std::atomic<uint64_t> repliesReceived_{0};
  std::atomic<uint64_t> repliesWrong_{0};
  std::atomic<bool> sendingDone_{false};
  std::atomic<bool> stopReceiving_{false};
};

}  // namespace quorvel::soak
