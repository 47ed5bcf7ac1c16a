/*
 * Converts between socket addresses and the text that names a peer, with sockaddr_in6 as the
 * common form for both families. Text holding an IPv4 host is finished by mappedIpv4, and
 * unmappedIpv4 takes the IPv4 address out again. Ports stay in network byte order inside the
 * structures and are swapped only where text is made or read.
 */
#include "platform/linux/network/peer_address.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>
#include <string_view>

namespace quorvel::platform {
namespace {

// Where an IPv4-mapped IPv6 address (::ffff:a.b.c.d, RFC 4291 section 2.5.5.2) keeps its IPv4
// address: the byte offset after 80 zero bits and 16 one bits.
constexpr std::size_t kMappedIpv4Offset = 12;

std::string scopeText(uint32_t scope) {
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(scope, name)) return name;
  return std::to_string(scope);
}

std::optional<uint16_t> parsePort(std::string_view text) {
  // Five digits reach at most 99999, so the sum cannot overflow before the range check below.
  // Leading zeros pass within that length: 00080 is port 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::string peerText(const sockaddr_in6& address) {
  const uint16_t port = ntohs(address.sin6_port);
  char text[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) {
    // The dotted quad by hand: inet_ntop formats it through printf, which cost a tenth of the
    // receiver's time per datagram.
    std::string key;
    for (std::size_t i = kMappedIpv4Offset; i < sizeof address.sin6_addr.s6_addr; ++i) {
      if (i > kMappedIpv4Offset) key += '.';
      key += std::to_string(address.sin6_addr.s6_addr[i]);
    }
    return key.append(":").append(std::to_string(port));
  }
  inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
  std::string key = "[";
  key += text;
  if (address.sin6_scope_id != 0) key.append("%").append(scopeText(address.sin6_scope_id));
  return key.append("]:").append(std::to_string(port));
}

std::optional<sockaddr_in6> parsePeer(const std::string& peer) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  // The last colon is the separator, because an IPv6 host has colons of its own:
  // "[fe80::1%eth0]:80" splits into the bracketed host and 80.
  const auto colon = peer.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto port = parsePort(std::string_view(peer).substr(colon + 1));
  if (!port) return std::nullopt;
  address.sin6_port = htons(*port);
  std::string host = peer.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    // The scope has to come off before inet_pton, which accepts only the bare address. An
    // interface name the system does not know gives index 0, and the peer is refused.
    if (const auto percent = host.find('%'); percent != std::string::npos) {
      const std::string scope = host.substr(percent + 1);
      host.resize(percent);
      address.sin6_scope_id = if_nametoindex(scope.c_str());
      if (address.sin6_scope_id == 0) return std::nullopt;
    }
    if (inet_pton(AF_INET6, host.c_str(), &address.sin6_addr) != 1) return std::nullopt;
    return address;
  }
  sockaddr_in v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return std::nullopt;
  // Already in network order, so it is copied without another swap.
  v4.sin_port = address.sin6_port;
  return mappedIpv4(v4);
}

sockaddr_in6 mappedIpv4(const sockaddr_in& address) {
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = address.sin_port;
  // Bytes 0 to 9 are zero from the initializer; these two complete the mapped prefix, and bytes 12
  // to 15 take the IPv4 address in its network order.
  mapped.sin6_addr.s6_addr[10] = 0xff;
  mapped.sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&mapped.sin6_addr.s6_addr[kMappedIpv4Offset], &address.sin_addr,
              sizeof address.sin_addr);
  return mapped;
}

std::optional<sockaddr_in> unmappedIpv4(const sockaddr_in6& address) {
  // Without this check, the last four bytes of a genuine IPv6 address would pass for an IPv4 one.
  if (!IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) return std::nullopt;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = address.sin6_port;
  std::memcpy(&v4.sin_addr, &address.sin6_addr.s6_addr[kMappedIpv4Offset], sizeof v4.sin_addr);
  return v4;
}

}  // namespace quorvel::platform
