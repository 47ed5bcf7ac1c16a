#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/network/udp_socket.h"
#include "truedepth/datagram_socket.h"
#include "truedepth/service_advertiser.h"

namespace quorvel::test {

struct Publication {
  std::string name;
  std::string type;
  uint16_t port;
};

// Records publications; the test plays the daemon by calling the handlers.
class FakeAdvertiser final : public ServiceAdvertiser {
 public:
  void publish(const std::string& name, const std::string& type, uint16_t port,
               Handlers handlers) override {
    publications.push_back({name, type, port});
    current = std::move(handlers);
    published = true;
  }
  void withdraw() override {
    if (published) ++withdrawals;
    published = false;
    current = {};
  }

  std::vector<Publication> publications;
  Handlers current;
  bool published = false;
  int withdrawals = 0;
};

// Answers open() from a script, then from the real loopback-capable network; records ports.
class ScriptedNetwork final : public DatagramNetwork {
 public:
  OpenResult open(uint16_t port) override {
    ports.push_back(port);
    if (script.empty()) return real.open(port);
    auto result = std::move(script.front());
    script.pop_front();
    return result;
  }

  std::deque<OpenResult> script;
  std::vector<uint16_t> ports;
  platform::UdpNetwork real;
};

}  // namespace quorvel::test
