/*
 * Joins the udev and virtual-socket discoveries into one HidDiscovery, so the caller gets the
 * arrivals, removals and troubles of both through a single set of callbacks.
 */
#include "platform/linux/hid/hid_sources.h"

#include <vector>

#include "platform/linux/hid/udev_hid_discovery.h"
#include "platform/linux/hid/vhid_discovery.h"

namespace quorvel::platform {
namespace {

// Several sources behind one: each is started in turn.
class HidSources final : public HidDiscovery {
 public:
  void add(std::unique_ptr<HidDiscovery> source) { sources_.push_back(std::move(source)); }

  void start(Arrived arrived, Removed removed, Troubled troubled) override {
    // Pass copies, not moves: the next source needs the same callbacks. A source that fails
    // reports it through troubled, and the next one still starts.
    for (auto& source : sources_) source->start(arrived, removed, troubled);
  }

 private:
  std::vector<std::unique_ptr<HidDiscovery>> sources_;
};

}  // namespace

std::unique_ptr<HidDiscovery> makeHidDiscovery(EventLoop& loop,
                                               const std::optional<std::string>& virtualPath) {
  auto sources = std::make_unique<HidSources>();
  sources->add(std::make_unique<UdevHidDiscovery>(loop));
  // Without a path no socket is created and hidraw nodes are the sole source.
  if (virtualPath) sources->add(std::make_unique<VirtualHidDiscovery>(loop, *virtualPath));
  return sources;
}

}  // namespace quorvel::platform
