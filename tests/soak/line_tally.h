#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "soak/udp_peers.h"

namespace quorvel::soak {

// Checks and counts every line the bridge writes: each must be valid UTF-8 and parse as a JSON
// object; pongs must come in the order of the pings; every datagram must arrive exactly once
// and unaltered. Fed from one reader thread; the atomics may be read from any thread.
class LineTally {
 public:
  explicit LineTally(const UdpPeers& peers);

  // One line without its LF. The parsed event, or nothing when the line is not a JSON object.
  std::optional<nlohmann::json> take(const std::string& line);

  // While running.
  bool heard(int peer) const { return heard_[static_cast<std::size_t>(peer)]; }
  int64_t lastPong() const { return lastPong_; }
  uint64_t packetsSeen() const { return packetsSeen_; }
  // "td_service" events: the advertisement registered (again).
  uint64_t services() const { return services_; }
  // "asr" errors "recognizer_unavailable".
  uint64_t recognizersUnavailable() const { return recognizersUnavailable_; }

  // Final figures, read once the reader has stopped.
  uint64_t lines() const { return lines_; }
  const std::map<std::string, uint64_t>& byType() const { return byType_; }
  uint64_t invalidUtf8() const { return invalidUtf8_; }
  uint64_t notJson() const { return notJson_; }
  uint64_t pongs() const { return pongs_; }
  uint64_t pongsOutOfOrder() const { return pongsOutOfOrder_; }
  uint64_t packetsAltered() const { return packetsAltered_; }
  uint64_t packetsRepeated() const { return packetsRepeated_; }
  // Sent datagrams (numbered 0 to sent - 1 per peer) that never showed up.
  uint64_t packetsLost() const;
  // A controller's buttons as reported by "joy", each change once, in order.
  std::vector<uint32_t> buttonsReported(const std::string& controllerId) const;
  uint64_t gyroEvents(const std::string& controllerId) const;
  uint64_t disconnects() const { return disconnects_; }

 private:
  void packet(const nlohmann::json& event);
  void pong(const nlohmann::json& event);
  void joy(const nlohmann::json& event);

  const UdpPeers& peers_;
  std::unique_ptr<std::atomic<bool>[]> heard_;
  std::atomic<int64_t> lastPong_{0};
  std::atomic<uint64_t> packetsSeen_{0};
  std::atomic<uint64_t> services_{0};
  std::atomic<uint64_t> recognizersUnavailable_{0};

  uint64_t lines_ = 0;
  std::map<std::string, uint64_t> byType_;
  uint64_t invalidUtf8_ = 0;
  uint64_t notJson_ = 0;
  uint64_t pongs_ = 0;
  uint64_t pongsOutOfOrder_ = 0;
  uint64_t packetsAltered_ = 0;
  uint64_t packetsRepeated_ = 0;
  std::vector<std::vector<bool>> packetSeen_;  // per peer, by datagram number
  std::map<std::string, std::vector<uint32_t>> buttons_;
  std::map<std::string, uint64_t> gyro_;
  uint64_t disconnects_ = 0;
};

}  // namespace quorvel::soak
