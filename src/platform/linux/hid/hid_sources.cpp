#include "platform/linux/hid/hid_sources.h"

#include <vector>

#include "platform/linux/hid/udev_hid_discovery.h"
#include "platform/linux/hid/vhid_discovery.h"

namespace quorvel::platform {
namespace {

// Several sources behind one: each is started in turn; the status is the first failure.
class HidSources final : public HidDiscovery {
 public:
  void add(std::unique_ptr<HidDiscovery> source) { sources_.push_back(std::move(source)); }

  int start(Arrived arrived, Removed removed) override {
    int status = 0;
    for (auto& source : sources_) {
      const int result = source->start(arrived, removed);
      if (status == 0) status = result;
    }
    return status;
  }

 private:
  std::vector<std::unique_ptr<HidDiscovery>> sources_;
};

}  // namespace

std::unique_ptr<HidDiscovery> makeHidDiscovery(EventLoop& loop, EventSink& events,
                                               const std::optional<std::string>& virtualPath) {
  auto sources = std::make_unique<HidSources>();
  sources->add(std::make_unique<UdevHidDiscovery>(loop));
  if (virtualPath) sources->add(std::make_unique<VirtualHidDiscovery>(loop, events, *virtualPath));
  return sources;
}

}  // namespace quorvel::platform
