#pragma once

#include "truedepth/datagram_socket.h"

namespace quorvel::platform {

// Dual-stack UDP: one IPv6 socket with IPv4 mapped in, non-blocking, its port its own.
// IPv4 peers are named "a.b.c.d:port", IPv6 peers "[addr]:port" ("[fe80::1%eth0]:port"
// with a scope).
class UdpNetwork final : public DatagramNetwork {
 public:
  OpenResult open(uint16_t port) override;
};

}  // namespace quorvel::platform
