#pragma once

#include <cstdint>
#include <string_view>

#include "channel/event_sink.h"

namespace quorvel {

// The receiver's events, one builder per type and outcome: each writes the keys its row of
// docs/schema/event.schema.json lists, and no other code spells them ("td_pkt" also has its
// byte-for-byte fast path, packet_line.h, checked against this builder).

// {"t":"td_listen","ok":true,"port","name"}
Json tdListeningEvent(uint16_t port, std::string_view name);
// {"t":"td_listen","ok":false,"stopped":true}
Json tdStoppedEvent();
// {"t":"td_listen","ok":false,"error","code"}: the notice's text around the system's words.
Json tdListenFailedEvent(Notice notice, std::string_view error);
// {"t":"td_service","name"}
Json tdServiceEvent(std::string_view name);
// {"t":"td_pkt","ep","d"}
Json tdPacketEvent(std::string_view peer, std::string_view text);

}  // namespace quorvel
