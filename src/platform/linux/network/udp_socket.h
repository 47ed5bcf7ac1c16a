#pragma once

#include "truedepth/datagram_socket.h"

namespace quorvel::platform {

// Dual-stack UDP: one IPv6 socket with IPv4 mapped in, non-blocking, its port its own. On a
// kernel without IPv6 (EAFNOSUPPORT) an IPv4 socket instead, with the same peer names.
// IPv4 peers are named "a.b.c.d:port", IPv6 peers "[addr]:port" ("[fe80::1%eth0]:port"
// with a scope).
class UdpNetwork final : public DatagramNetwork {
 public:
  // Makes a socket as socket(2) does, errno and all; a test gives one that lacks a family.
  using SocketMaker = int (*)(int family, int type, int protocol);
  explicit UdpNetwork(SocketMaker makeSocket = nullptr);
  OpenResult open(uint16_t port) override;

 private:
  SocketMaker makeSocket_;
};

}  // namespace quorvel::platform
