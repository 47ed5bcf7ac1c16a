#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channel/event_sink.h"
#include "channel/logger.h"
#include "hid/hid.h"
#include "joycon/controller_names.h"
#include "joycon/joycon_device.h"
#include "joycon/rumble.h"
#include "joycon/side_selector.h"
#include "loop/event_loop.h"

namespace quorvel {

// The one object that knows which controllers are connected. Discovery reports Nintendo
// devices as they come and go; each left or right Joy-Con or Pro Controller is opened, given
// its JoyConDevice, kept under its controller id and announced with "joy_conn". The commands
// address the connected set by side. Lives on the main loop, like the devices it owns.
class JoyConManager {
 public:
  // What a command addressed by side reached, for strict mode's warnings: how many controllers
  // it selected and how many of those refused a rumble, and why.
  struct Reach {
    std::size_t selected = 0;
    std::size_t resting = 0;
    std::size_t outranked = 0;
    std::size_t withoutHomeLight = 0;  // selected by the side, but with no HOME light to set
  };

  JoyConManager(EventLoop& loop, EventSink& events, std::unique_ptr<HidDiscovery> discovery);
  JoyConManager(const JoyConManager&) = delete;
  JoyConManager& operator=(const JoyConManager&) = delete;

  // Starts discovery; called once, and not at all when controllers are disabled.
  void start();

  // "joy_conn" for every controller, each followed by its "joy" (the state now, once it has
  // reported) and by "joy_motion" when it is resting.
  void listConnected();
  // A steady tone at priority 1, not forced.
  Reach rumble(const SideSelector& side, const RumbleTone& tone);
  Reach play(const SideSelector& side, std::span<const RumbleSegment> segments, int64_t prio,
             bool force);
  Reach setLights(const SideSelector& side, uint8_t mask);
  // Controllers without a HOME light (left Joy-Cons) are skipped and counted apart.
  Reach setHome(const SideSelector& side, HomeLight mode);
  // Every controller, whatever its side.
  Reach locate(double seconds);
  Reach stream(const SideSelector& side, double seconds);
  // Just before exit: every controller silenced and its HOME light dark. Nothing is closed.
  void shutdown();

  // The connected controllers by id.
  std::vector<const JoyConDevice*> connected() const;

 private:
  struct Entry {
    HidDeviceInfo info;  // of the device that claimed the id
    std::unique_ptr<JoyConDevice> device;
  };
  // A device whose id was taken when it came; it takes the id over when the id is free.
  struct Waiting {
    HidDeviceInfo info;
    HidDiscovery::Opener open;
  };

  void attach(const HidDeviceInfo& info, const HidDiscovery::Opener& open);
  void tell(const HidTrouble& trouble);
  void detach(const HidDeviceInfo& info);
  // The first waiting device of `id` that opens becomes its controller.
  void adoptWaiting(const std::string& id);
  // Those of `side`; when none is, those that stand in (the Pro Controllers).
  std::vector<JoyConDevice*> find(const SideSelector& side);
  void emitConnection(const JoyConDevice& device, bool connected);
  static void count(Reach& reach, JoyConDevice::Rumble verdict);

  EventLoop& loop_;
  EventSink& events_;
  std::unique_ptr<HidDiscovery> discovery_;
  const Logger log_ = controllerLog();
  std::map<std::string, Entry> devices_;
  std::vector<Waiting> waiting_;  // in order of arrival
};

}  // namespace quorvel
