#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

namespace quorvel::platform {

// The text that names a datagram peer: "a.b.c.d:port" for IPv4 (also when mapped into IPv6),
// "[addr]:port" for IPv6, with "%scope" inside the brackets when the address has a scope.
std::string peerText(const sockaddr_in6& address);

// The inverse of peerText; IPv4 peers become IPv4-mapped addresses of the dual-stack socket.
// Nothing for a text that does not name an address and a port from 1 to 65535.
std::optional<sockaddr_in6> parsePeer(const std::string& peer);

// An IPv4 address and port as the dual-stack socket sees it, and back (nothing when the
// address is not IPv4-mapped).
sockaddr_in6 mappedIpv4(const sockaddr_in& address);
std::optional<sockaddr_in> unmappedIpv4(const sockaddr_in6& address);

}  // namespace quorvel::platform
