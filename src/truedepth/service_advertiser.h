#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorvel {

// A DNS-SD service registration. Every handler runs on the loop of the object that called
// publish, never on the advertiser's own thread.
class ServiceAdvertiser {
 public:
  struct Handlers {
    // The instance name the service is now registered under (it may differ from the one asked
    // for after a collision); called again after every later rename.
    std::function<void(const std::string& name)> registered;
    // The service cannot be advertised; `reason` says why.
    std::function<void(const std::string& reason)> unavailable;
  };

  virtual ~ServiceAdvertiser() = default;
  // Replaces any earlier registration of this advertiser.
  virtual void publish(const std::string& name, const std::string& type, uint16_t port,
                       Handlers handlers) = 0;
  // Withdraws the registration; no handler of it runs afterwards. Idempotent.
  virtual void withdraw() = 0;
};

}  // namespace quorvel
