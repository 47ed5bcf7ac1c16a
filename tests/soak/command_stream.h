#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "joycon/joy_side.h"
#include "soak/line_tally.h"
#include "soak/udp_peers.h"
#include "support/bridge_process.h"

namespace quorvel::soak {

// The parent's side of the soak: a steady, bounded flow of commands on the bridge's stdin.
// Pings with increasing ids; rumble, sequences, player lights and HOME light in turn over the
// sides; motion streaming renewed before it lapses; replies to peers the bridge has heard.
class CommandStream {
 public:
  static constexpr double kTick = 0.010;

  // `controllers` are the sides of the connected controllers, in order, for the lights each
  // should end with.
  CommandStream(test::BridgeProcess& bridge, const UdpPeers& peers, const LineTally& tally,
                std::vector<JoySide> controllers);

  // Blocking, for `seconds`; ends with one more ping, whose pong marks that every command
  // before it has been handled.
  void run(double seconds);

  int64_t lastPingId() const { return lastPingId_; }
  uint64_t commandsSent() const { return commandsSent_; }
  uint64_t repliesSent() const { return repliesSent_; }
  // The player lights each controller was last given, if any.
  const std::vector<std::optional<uint8_t>>& expectedLights() const { return expectedLights_; }
  // The HOME-light mode each controller was last given, if any (never, for a left Joy-Con).
  const std::vector<std::optional<std::string>>& expectedHome() const { return expectedHome_; }

 private:
  std::string commandsForTick(uint64_t tick);
  std::string line(const nlohmann::json& command);  // counted as sent
  std::string ping();
  std::string feedback(uint64_t turn);
  std::string lights(const std::string& side, uint8_t mask);
  std::string homeLight(const std::string& side, const std::string& mode);
  std::optional<std::string> reply();

  test::BridgeProcess& bridge_;
  const UdpPeers& peers_;
  const LineTally& tally_;
  std::vector<JoySide> controllers_;
  std::vector<std::optional<uint8_t>> expectedLights_;
  std::vector<std::optional<std::string>> expectedHome_;
  std::vector<uint64_t> repliesPerPeer_;
  int64_t lastPingId_ = 0;
  uint64_t commandsSent_ = 0;
  uint64_t repliesSent_ = 0;
  int nextReplyPeer_ = 0;
};

}  // namespace quorvel::soak
