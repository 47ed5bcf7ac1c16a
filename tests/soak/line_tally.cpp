/*
 * Sorts the bridge's output lines by their "t" field and keeps the counts and per-controller
 * histories that a run is judged by. take() is the entry point and hands packets, pongs and button
 * events to their own handlers. Packet numbers are checked against what UdpPeers has sent, and
 * losses are worked out on request from the numbers seen.
 */
#include "soak/line_tally.h"

#include "channel/utf8.h"
#include "soak/soak_texts.h"

namespace quorvel::soak {

using nlohmann::json;

LineTally::LineTally(const UdpPeers& peers)
    : peers_(peers),
      heard_(std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(peers.count()))),
      packetSeen_(static_cast<std::size_t>(peers.count())) {}

std::optional<json> LineTally::take(const std::string& line) {
  ++lines_;
  if (!isValidUtf8(line)) ++invalidUtf8_;
  // With exceptions off, bad JSON gives a discarded value, which the object test below also
  // catches.
  auto event = json::parse(line, nullptr, false);
  if (!event.is_object()) {
    ++notJson_;
    return std::nullopt;
  }
  const auto type = event.value("t", std::string("(none)"));
  ++byType_[type];
  if (type == "td_pkt") packet(event);
  if (type == "pong") pong(event);
  if (type == "td_service") ++services_;
  if (type == "asr" && event.value("error", "") == "recognizer_unavailable")
    ++recognizersUnavailable_;
  if (type == "joy") joy(event);
  if (type == "joy_gyro") ++gyro_[event.value("id", "")];
  if (type == "joy_conn" && event.value("connected", true) == false) ++disconnects_;
  return event;
}

void LineTally::packet(const json& event) {
  const auto ep = event.value("ep", ""), text = event.value("d", "");
  const auto from = peers_.peerOf(ep);
  const auto id = parseDatagramText(text);
  // With 5 sent, only numbers 0 to 4 pass, which also bounds the resize below. A peer's sent count
  // must therefore rise before its datagram can come back.
  if (!from || !id || id->peer != *from || id->number >= peers_.sent(*from)) {
    ++packetsAltered_;
    return;
  }
  heard_[static_cast<std::size_t>(*from)] = true;
  auto& seen = packetSeen_[static_cast<std::size_t>(*from)];
  // If number 7 arrives first, the vector grows to 8 entries with 0 to 6 still unseen.
  if (seen.size() <= id->number) seen.resize(id->number + 1);
  if (seen[id->number]) {
    ++packetsRepeated_;
    return;
  }
  seen[id->number] = true;
  ++packetsSeen_;
}

void LineTally::pong(const json& event) {
  ++pongs_;
  const auto id = event.value("id", int64_t{-1});
  // After 4, a 6 counts once and becomes the new base, so a following 7 is in order.
  if (id != lastPong_ + 1) ++pongsOutOfOrder_;
  lastPong_ = id;
}

void LineTally::joy(const json& event) {
  auto& shown = buttons_[event.value("id", "")];
  const auto bits = event.value("b", uint32_t{0});
  // States 0, 1, 1, 0 are kept as 0, 1, 0, because a "joy" event may repeat the same buttons.
  if (shown.empty() || shown.back() != bits) shown.push_back(bits);
}

uint64_t LineTally::packetsLost() const {
  uint64_t lost = 0;
  for (int peer = 0; peer < peers_.count(); ++peer) {
    const auto& seen = packetSeen_[static_cast<std::size_t>(peer)];
    uint64_t arrived = 0;
    for (const bool one : seen) arrived += one ? 1 : 0;
    // Datagrams still on their way count as lost, so the figure is final only once the output has
    // been drained.
    lost += peers_.sent(peer) - arrived;
  }
  return lost;
}

std::vector<uint32_t> LineTally::buttonsReported(const std::string& controllerId) const {
  const auto found = buttons_.find(controllerId);
  return found == buttons_.end() ? std::vector<uint32_t>{} : found->second;
}

uint64_t LineTally::gyroEvents(const std::string& controllerId) const {
  const auto found = gyro_.find(controllerId);
  return found == gyro_.end() ? 0 : found->second;
}

}  // namespace quorvel::soak
