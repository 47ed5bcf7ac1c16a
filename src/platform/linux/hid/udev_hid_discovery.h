#pragma once

#include <map>
#include <memory>
#include <string>

#include "hid/hid.h"
#include "loop/event_loop.h"
#include "loop/liveness.h"

struct udev;
struct udev_device;
struct udev_monitor;

namespace quorvel::platform {

// HID devices from the kernel's hidraw nodes: every node present at start (libudev
// enumeration) and every later arrival and removal (a udev monitor; without a running udevd,
// the kernel's own uevents, so hot-plug still works). Devices are described by their HID
// parent's properties; opening gives the /dev/hidrawN node read-write, watched on the loop. A
// device whose reads or writes fail because it has gone is reported as removed, once, whichever
// of the failure and the removal event comes first.
class UdevHidDiscovery final : public HidDiscovery {
 public:
  explicit UdevHidDiscovery(EventLoop& loop);
  ~UdevHidDiscovery() override;
  UdevHidDiscovery(const UdevHidDiscovery&) = delete;
  UdevHidDiscovery& operator=(const UdevHidDiscovery&) = delete;

  // A step that fails is reported with its negative errno (the first one only). Devices already
  // present are still reported when only the monitor could not be set up.
  void start(Arrived arrived, Removed removed, Troubled troubled) override;

 private:
  int startSources();
  int startMonitor();
  int enumerate();
  void receive();
  void addPresent(const std::string& sysPath);
  void add(udev_device* device);
  void forget(const std::string& sysPath);

  EventLoop& loop_;
  Arrived arrived_;
  Removed removed_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  std::unique_ptr<EventLoop::Handle> monitorWatch_;
  std::map<std::string, HidDeviceInfo> known_;  // by the hidraw node's sysfs path
  // Lets late removal notices from opened devices see that this object is gone.
  Liveness alive_;
};

}  // namespace quorvel::platform
