/*
 * Builds the receiver's JSON events as plain values and emits nothing itself.
 */
#include "truedepth/truedepth_events.h"

namespace quorvel {

Json tdListeningEvent(uint16_t port, std::string_view name) {
  return {{"t", "td_listen"}, {"ok", true}, {"port", port}, {"name", name}};
}

// ok is false here as after a failed listen; stopped is the key that tells the two apart.
Json tdStoppedEvent() { return {{"t", "td_listen"}, {"ok", false}, {"stopped", true}}; }

// Text and code come from the same notice, so they match.
Json tdListenFailedEvent(Notice notice, std::string_view error) {
  return {{"t", "td_listen"},
          {"ok", false},
          {"error", noticeText(notice, {{"error", std::string(error)}})},
          {"code", noticeEntry(notice).code}};
}

Json tdServiceEvent(std::string_view name) { return {{"t", "td_service"}, {"name", name}}; }

Json tdPacketEvent(std::string_view peer, std::string_view text) {
  return {{"t", "td_pkt"}, {"ep", peer}, {"d", text}};
}

}  // namespace quorvel
