#include "truedepth/packet_line.h"

#include "channel/event_line.h"
#include "channel/utf8.h"
#include "truedepth/truedepth_events.h"

namespace quorvel {

// The keys in the writer's (alphabetical) order. A peer name that is not UTF-8 (an interface
// name may hold any byte) is left to the writer, which replaces its bad bytes.
void appendPacketLine(std::string& lines, std::string_view peer, std::string_view text) {
  if (!isValidUtf8(peer)) {
    lines += *eventLine(tdPacketEvent(peer, text));
    return;
  }
  lines += R"({"d":)";
  appendJsonString(lines, text);
  lines += R"(,"ep":)";
  appendJsonString(lines, peer);
  lines += R"(,"t":"td_pkt"})";
  lines += '\n';
}

}  // namespace quorvel
