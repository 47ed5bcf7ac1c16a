#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quorvel {

// One bound UDP socket that receives from every peer and replies to any of them. Peers are
// named by their endpoint's text ("192.0.2.1:5000", "[2001:db8::1]:5000"); the same text
// addresses a reply.
class DatagramSocket {
 public:
  struct Datagram {
    std::string peer;
    std::string bytes;
  };

  virtual ~DatagramSocket() = default;
  // Watch this for readability on the owner's loop.
  virtual int fd() const = 0;
  virtual uint16_t boundPort() const = 0;
  // The next queued datagram, without waiting; nothing when none is queued.
  virtual std::optional<Datagram> receive() = 0;
  // Fire and forget: a peer text that does not parse or a failed send is ignored.
  virtual void send(const std::string& peer, const std::string& bytes) = 0;
  // How many datagrams the system has dropped for this socket so far (its buffer was full); a
  // socket that cannot tell says none.
  virtual uint64_t dropped() const { return 0; }
};

// Opens dual-stack sockets. The two failures differ for the caller: a socket that cannot be
// made at all, and one that was made but cannot have the port.
class DatagramNetwork {
 public:
  struct CreateFailed {
    std::string error;
  };
  struct BindFailed {
    std::string error;
  };
  using OpenResult = std::variant<std::unique_ptr<DatagramSocket>, CreateFailed, BindFailed>;

  virtual ~DatagramNetwork() = default;
  // Port 0 lets the system choose.
  virtual OpenResult open(uint16_t port) = 0;
};

}  // namespace quorvel
