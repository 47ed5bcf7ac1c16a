#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The texts that travel through the bridge during the soak. Each names where it came from and
// its place in its stream, so the far side can tell a lost, repeated or altered one.
namespace quorvel::soak {

struct DatagramId {
  int peer = 0;
  uint64_t number = 0;
};

// A phone's datagram: the text of a JSON object with a little non-ASCII, as a real one has.
std::string datagramText(int peer, uint64_t number);
// Which datagram a text is; nothing unless the text is exactly what datagramText makes.
std::optional<DatagramId> parseDatagramText(const std::string& text);

// The parent's reply number `number` to one peer.
std::string replyText(int peer, uint64_t number);

}  // namespace quorvel::soak
