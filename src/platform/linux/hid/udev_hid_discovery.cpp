#include "platform/linux/hid/udev_hid_discovery.h"

#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "loop/loop_affinity.h"
#include "platform/linux/hid/hid_report_channel.h"
#include "platform/linux/hid/udev_hid_properties.h"

namespace quorvel::platform {
namespace {

constexpr const char* kSubsystem = "hidraw";
constexpr const char* kHidParentSubsystem = "hid";
constexpr const char* kUsbSubsystem = "usb";
constexpr const char* kUsbDeviceType = "usb_device";
// udevd's control socket: present exactly while udevd runs.
constexpr const char* kUdevdControl = "/run/udev/control";
constexpr const char* kUdevEvents = "udev";      // after udevd has applied its rules
constexpr const char* kKernelEvents = "kernel";  // raw uevents, when no udevd runs

int failureStatus(int result) { return result < 0 ? result : -EIO; }

UdevProperties parentProperties(udev_device* hidraw) {
  UdevProperties properties;
  udev_device* parent =
      udev_device_get_parent_with_subsystem_devtype(hidraw, kHidParentSubsystem, nullptr);
  if (parent == nullptr) return properties;
  udev_list_entry* entry = udev_device_get_properties_list_entry(parent);
  for (; entry != nullptr; entry = udev_list_entry_get_next(entry)) {
    const char* value = udev_list_entry_get_value(entry);
    properties[udev_list_entry_get_name(entry)] = value != nullptr ? value : "";
  }
  // The `driver` link as it is now, not as the last uevent saw it.
  if (const char* driver = udev_device_get_driver(parent)) properties["DRIVER"] = driver;
  // On USB the kernel names the HID device "manufacturer product"; the product string alone is
  // the name the same controller has over Bluetooth.
  if (udev_device* usb =
          udev_device_get_parent_with_subsystem_devtype(parent, kUsbSubsystem, kUsbDeviceType)) {
    if (const char* product = udev_device_get_sysattr_value(usb, "product"))
      properties["USB_PRODUCT"] = product;
  }
  return properties;
}

}  // namespace

UdevHidDiscovery::UdevHidDiscovery(EventLoop& loop) : loop_(loop) {}

UdevHidDiscovery::~UdevHidDiscovery() {
  alive_.end();
  monitorWatch_.reset();
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

void UdevHidDiscovery::start(Arrived arrived, Removed removed, Troubled troubled) {
  QUORVEL_ON_LOOP(loop_);
  arrived_ = std::move(arrived);
  removed_ = std::move(removed);
  if (const int status = startSources(); status != 0) {
    troubled({.problem = HidProblem::discoveryUnavailable, .status = status});
  }
}

// 0, or the negative errno of the first step that failed.
int UdevHidDiscovery::startSources() {
  udev_ = udev_new();
  if (udev_ == nullptr) return errno != 0 ? -errno : -ENOMEM;
  // The monitor comes first so that nothing plugged in during the enumeration is missed; a
  // device seen by both is known by its path and reported once.
  const int monitorStatus = startMonitor();
  const int enumerateStatus = enumerate();
  return monitorStatus != 0 ? monitorStatus : enumerateStatus;
}

int UdevHidDiscovery::startMonitor() {
  const char* source = ::access(kUdevdControl, F_OK) == 0 ? kUdevEvents : kKernelEvents;
  monitor_ = udev_monitor_new_from_netlink(udev_, source);
  if (monitor_ == nullptr) return errno != 0 ? -errno : -EIO;
  int result = udev_monitor_filter_add_match_subsystem_devtype(monitor_, kSubsystem, nullptr);
  if (result >= 0) result = udev_monitor_enable_receiving(monitor_);
  if (result < 0) return failureStatus(result);
  monitorWatch_ = loop_.watchReadable(udev_monitor_get_fd(monitor_), [this] { receive(); });
  return 0;
}

int UdevHidDiscovery::enumerate() {
  udev_enumerate* enumeration = udev_enumerate_new(udev_);
  if (enumeration == nullptr) return -ENOMEM;
  int result = udev_enumerate_add_match_subsystem(enumeration, kSubsystem);
  if (result >= 0) result = udev_enumerate_scan_devices(enumeration);
  if (result >= 0) {
    udev_list_entry* entry = udev_enumerate_get_list_entry(enumeration);
    // Reported from the loop, like later arrivals: nothing of a device reaches the caller
    // while discovery is still starting.
    for (; entry != nullptr; entry = udev_list_entry_get_next(entry)) {
      loop_.post(alive_.guard(
          [this, sysPath = std::string(udev_list_entry_get_name(entry))] { addPresent(sysPath); }));
    }
  }
  udev_enumerate_unref(enumeration);
  return result < 0 ? failureStatus(result) : 0;
}

void UdevHidDiscovery::receive() {
  QUORVEL_ON_LOOP(loop_);
  udev_device* device = udev_monitor_receive_device(monitor_);
  if (device == nullptr) return;
  const char* action = udev_device_get_action(device);
  if (action != nullptr && std::strcmp(action, "add") == 0) {
    add(device);
  } else if (action != nullptr && std::strcmp(action, "remove") == 0) {
    forget(udev_device_get_syspath(device));
  }
  udev_device_unref(device);
}

void UdevHidDiscovery::addPresent(const std::string& sysPath) {
  QUORVEL_ON_LOOP(loop_);
  udev_device* device = udev_device_new_from_syspath(udev_, sysPath.c_str());
  if (device == nullptr) return;  // gone since the enumeration
  add(device);
  udev_device_unref(device);
}

void UdevHidDiscovery::add(udev_device* device) {
  const char* sysPath = udev_device_get_syspath(device);
  const char* devNode = udev_device_get_devnode(device);
  if (sysPath == nullptr || devNode == nullptr || known_.contains(sysPath)) return;
  auto info = hidInfoFromProperties(parentProperties(device));
  if (!info) return;
  info->devicePath = sysPath;
  known_.emplace(sysPath, *info);

  const Opener open =
      [this, path = std::string(sysPath),
       node = std::string(devNode)]() -> std::variant<std::unique_ptr<HidDevice>, int> {
    const int fd = openHidNode(node.c_str());
    if (fd < 0) return fd;
    return std::make_unique<HidReportChannel>(loop_, fd,
                                              alive_.guard([this, path] { forget(path); }));
  };
  arrived_(*info, open);
}

void UdevHidDiscovery::forget(const std::string& sysPath) {
  const auto found = known_.find(sysPath);
  if (found == known_.end()) return;
  const HidDeviceInfo info = found->second;
  known_.erase(found);
  removed_(info);
}

}  // namespace quorvel::platform
