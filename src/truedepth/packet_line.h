#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Appends the "td_pkt" line of one datagram, {"d":text,"ep":peer,"t":"td_pkt"} and a line feed,
// byte for byte as the writer would write that event. text must be valid UTF-8.
void appendPacketLine(std::string& lines, std::string_view peer, std::string_view text);

}  // namespace quorvel
