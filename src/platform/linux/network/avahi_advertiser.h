#pragma once

#include <memory>
#include <string>
#include <vector>

#include "loop/event_loop.h"
#include "truedepth/service_advertiser.h"

namespace quorvel::platform {

// DNS-SD through the Avahi daemon on the system bus. The Avahi client runs on its own threaded
// poll; its callbacks only post results to `loop`, where the handlers run. A name taken by
// another service is replaced by Avahi's alternative ("Name #2") and registered again. Every
// service it registers carries `txtRecord`, "key=value" strings, as its TXT record.
class AvahiAdvertiser final : public ServiceAdvertiser {
 public:
  explicit AvahiAdvertiser(EventLoop& loop, std::vector<std::string> txtRecord = {});
  ~AvahiAdvertiser() override;
  AvahiAdvertiser(const AvahiAdvertiser&) = delete;
  AvahiAdvertiser& operator=(const AvahiAdvertiser&) = delete;

  // Both on `loop`.
  void publish(const std::string& name, const std::string& type, uint16_t port,
               Handlers handlers) override;
  void withdraw() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::platform
