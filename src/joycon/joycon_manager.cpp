/*
 * Keeps a map of open controllers in step with what discovery reports and passes each command on
 * to the controllers it addresses. An arrival runs through attach(), which filters by vendor and
 * product, parks a device whose id is taken, and opens, stores and starts the others. A removal
 * runs through detach(), which frees the id and lets adoptWaiting() send parked devices through
 * attach() again. Commands pick their targets with find() and add up a Reach for the caller. The
 * map and the waiting list are shared by all these paths without locks, so they belong on the one
 * loop.
 */
#include "joycon/joycon_manager.h"

#include <algorithm>
#include <system_error>

#include "joycon/controller_events.h"
#include "joycon/controller_names.h"
#include "joycon/controller_traits.h"
#include "loop/loop_affinity.h"

namespace quorvel {
namespace {

// Opening failed for lack of rights (EACCES, EPERM): the udev rule is not installed.
bool accessDenied(int status) {
  // Statuses are negated errno values: on Linux, -13 (EACCES) and -1 (EPERM) both count as denied,
  // while -2 (ENOENT) does not.
  return status == -static_cast<int>(std::errc::permission_denied) ||
         status == -static_cast<int>(std::errc::operation_not_permitted);
}


// "57e:2007 Joy-Con (R) SIM-R (Bluetooth)": a device as diagnostics name it on arrival.
std::string seen(const HidDeviceInfo& info, const std::string& id) {
  return lowerHex(info.vendorId) + ":" + lowerHex(info.productId) + " " + controllerName(info) +
         " " + id + (info.bus == HidBus::usb ? " (USB)" : " (Bluetooth)");
}

// Tells apart two devices that yield the same controller id, which detach() needs to know whether
// the open one or a parked one has gone. Bus and name are not compared.
bool sameDevice(const HidDeviceInfo& a, const HidDeviceInfo& b) {
  return a.vendorId == b.vendorId && a.productId == b.productId && a.serial == b.serial &&
         a.location == b.location && a.devicePath == b.devicePath;
}

}  // namespace

JoyConManager::JoyConManager(EventLoop& loop, EventSink& events,
                             std::unique_ptr<HidDiscovery> discovery)
    : loop_(loop), events_(events), discovery_(std::move(discovery)) {}

void JoyConManager::start() {
  QUORVEL_ON_LOOP(loop_);
  log_.info("controller discovery starting");
  // The callbacks hold a bare pointer to this manager, so it must still exist whenever discovery
  // calls one of them.
  discovery_->start(
      [this](const HidDeviceInfo& info, const HidDiscovery::Opener& open) { attach(info, open); },
      [this](const HidDeviceInfo& info) { detach(info); },
      [this](const HidTrouble& trouble) { tell(trouble); });
}

// The user's notice of what a source of devices could not do.
void JoyConManager::tell(const HidTrouble& trouble) {
  // There is no default case: a problem added to the enum stays silent until it gets its own case
  // here.
  switch (trouble.problem) {
    case HidProblem::discoveryUnavailable:
      log_.error([&] {
        return "controller discovery could not start: " + std::to_string(trouble.status);
      });
      events_.notify(Notice::hidDiscoveryFailed, {{"status", std::to_string(trouble.status)}});
      break;
    case HidProblem::virtualSocketInUse:
      events_.notify(Notice::virtualSocketInUse, {{"path", trouble.path}});
      break;
    case HidProblem::virtualPathTaken:
      events_.notify(Notice::virtualPathTaken, {{"path", trouble.path}});
      break;
    case HidProblem::virtualSocketUnavailable:
      events_.notify(Notice::virtualSocketUnavailable,
                     {{"path", trouble.path}, {"reason", trouble.reason}});
      break;
    case HidProblem::virtualDescriptionTooLong:
      // For this problem the status field carries the size of the description, not an error code.
      events_.notify(Notice::virtualDescriptionTooLong,
                     {{"size", std::to_string(trouble.status)},
                      {"limit", std::to_string(trouble.limit)}});
      break;
  }
}

void JoyConManager::attach(const HidDeviceInfo& info, const HidDiscovery::Opener& open) {
  QUORVEL_ON_LOOP(loop_);
  const std::string id = controllerId(info);
  const Logger arrival = log_.about(seen(info, id));
  if (info.vendorId != joycon::kNintendoVendorId) {
    arrival.info("not ours (not Nintendo)");
    return;
  }
  const std::string name = controllerName(info);
  const ControllerTraits* traits = traitsOfProduct(info.productId);
  if (traits == nullptr) {
    arrival.info("not ours (no controller we drive)");
    events_.notify(Notice::unknownNintendoDevice,
                   {{"pid", lowerHex(info.productId)}, {"name", name}});
    return;
  }
  // This check stands before open(), so a duplicate never gets a second handle, and it guarantees
  // that the emplace further down finds the id free.
  if (devices_.contains(id)) {
    // The same controller on a second link (USB and Bluetooth), or two that share a serial:
    // kept unopened until the id is free.
    arrival.info([&] {
      return "a duplicate of the connected controller " + id +
             ", kept unopened until that one goes";
    });
    // Info and opener are stored by value, as the references passed in belong to the caller and
    // the entry may wait long after this call.
    waiting_.push_back({info, open});
    return;
  }
  auto opened = open();
  // The result holds either an int status or, as its first alternative, the device. Past this
  // block it must be the device, which std::get<0> relies on.
  if (const int* status = std::get_if<int>(&opened)) {
    arrival.warning([&] {
      return "cannot be opened (" + std::to_string(*status) +
             (accessDenied(*status) ? ", no rights: the udev rule is missing)" : ")");
    });
    events_.notify(Notice::controllerOpenFailed,
                   {{"name", name}, {"status", std::to_string(*status)}});
    // Missing rights give two notices: the general failure with its status, then the one about
    // access.
    if (accessDenied(*status)) events_.notify(Notice::controllerAccessDenied, {{"name", name}});
    return;
  }
  arrival.info([&] {
    return "ours, connected as " + std::string(rawValue(traits->letter)) +
           (info.claimedByKernelDriver ? "; hid-nintendo holds it too" : "");
  });
  auto device =
      std::make_unique<JoyConDevice>(loop_, events_, std::move(std::get<0>(opened)), *traits, info);
  // emplace would leave an existing entry alone and return it, so starting the result is right
  // only because the id was checked above. The entry is in the map before the device starts and is
  // announced.
  JoyConDevice& stored = *devices_.emplace(id, Entry{info, std::move(device)}).first->second.device;
  stored.start();
  emitConnection(stored, true);
  // Both would configure the controller; the bridge keeps working, the user is told how to
  // hand it over.
  if (info.claimedByKernelDriver)
    events_.notify(Notice::kernelDriverConflict, {{"name", name}});
}

void JoyConManager::detach(const HidDeviceInfo& info) {
  QUORVEL_ON_LOOP(loop_);
  const std::string id = controllerId(info);
  const auto found = devices_.find(id);
  if (found == devices_.end() || !sameDevice(found->second.info, info)) {
    // A duplicate that was never opened leaves the controller that claimed the id in place.
    std::erase_if(waiting_, [&](const Waiting& w) { return sameDevice(w.info, info); });
    return;
  }
  // Taken out of the map before the erase, so the object lives on for its last log line and event.
  // It is destroyed when this function returns, after a successor may have been adopted.
  const std::unique_ptr<JoyConDevice> device = std::move(found->second.device);
  devices_.erase(found);
  device->log().info("removed");
  emitConnection(*device, false);
  // Must follow the erase, as adoption does nothing while the id is taken. It also follows the
  // disconnect event, so a parent sees the old controller go before the new one comes under the
  // same id.
  adoptWaiting(id);
}

void JoyConManager::adoptWaiting(const std::string& id) {
  // Each turn removes one waiting entry, and attach() cannot park it again while the id is free,
  // so the loop ends. With two waiting and the first failing to open, the second turn tries the
  // other.
  while (!devices_.contains(id)) {
    const auto next = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&](const Waiting& w) { return controllerId(w.info) == id; });
    if (next == waiting_.end()) return;
    // Moved out before the erase, which would leave attach() with references to an element that is
    // gone.
    const Waiting taken = std::move(*next);
    waiting_.erase(next);
    attach(taken.info, taken.open);  // one that fails to open is logged and dropped
  }
}

void JoyConManager::emitConnection(const JoyConDevice& device, bool connected) {
  events_.emit(joyConnEvent(rawValue(device.side()), device.id(), device.name(), connected));
}

// In id order, as the map sorts them. The pointers are borrowed and go stale once a controller is
// detached.
std::vector<const JoyConDevice*> JoyConManager::connected() const {
  std::vector<const JoyConDevice*> all;
  for (const auto& [id, entry] : devices_) all.push_back(entry.device.get());
  return all;
}

std::vector<JoyConDevice*> JoyConManager::find(const SideSelector& side) {
  std::vector<JoyConDevice*> all;
  for (auto& [id, entry] : devices_) all.push_back(entry.device.get());
  if (side.selectsEvery()) return all;
  std::vector<JoyConDevice*> kept;
  for (JoyConDevice* device : all) {
    if (device->side() == side.side()) kept.push_back(device);
  }
  // With a left Joy-Con and a Pro Controller connected, "L" reaches the Joy-Con alone; with just
  // the Pro Controller, "L" falls through to it. The result may be empty.
  if (!kept.empty()) return kept;
  for (JoyConDevice* device : all) {
    if (device->traits().standsIn) kept.push_back(device);
  }
  return kept;
}

void JoyConManager::listConnected() {
  QUORVEL_ON_LOOP(loop_);
  for (const auto& [id, entry] : devices_) {
    JoyConDevice& device = *entry.device;
    emitConnection(device, true);
    device.reportState();
    if (device.resting()) {
      events_.emit(joyMotionEvent(rawValue(device.side()), device.id(), true));
    }
  }
}

JoyConManager::Reach JoyConManager::rumble(const SideSelector& side, const RumbleTone& tone) {
  QUORVEL_ON_LOOP(loop_);
  Reach reach;
  for (JoyConDevice* device : find(side)) count(reach, device->rumble(tone));
  return reach;
}

JoyConManager::Reach JoyConManager::play(const SideSelector& side,
                                         std::span<const RumbleSegment> segments, int64_t prio,
                                         bool force) {
  QUORVEL_ON_LOOP(loop_);
  // Converted once, and kept in a local because every device is handed a view of the same frames.
  const RumbleSequence frames = rumbleFrames(segments);
  Reach reach;
  for (JoyConDevice* device : find(side)) count(reach, device->play(frames, prio, force));
  return reach;
}

// A refusal still counts as selected: one played, one resting and one outranked give selected 3,
// resting 1, outranked 1. The verdicts empty and notReady show up in selected alone, so
// subtracting the refusals does not give the number played.
void JoyConManager::count(Reach& reach, JoyConDevice::Rumble verdict) {
  ++reach.selected;
  if (verdict == JoyConDevice::Rumble::resting) ++reach.resting;
  if (verdict == JoyConDevice::Rumble::outranked) ++reach.outranked;
}

JoyConManager::Reach JoyConManager::setLights(const SideSelector& side, uint8_t mask) {
  QUORVEL_ON_LOOP(loop_);
  Reach reach;
  for (JoyConDevice* device : find(side)) {
    device->setLights(mask);
    ++reach.selected;
  }
  return reach;
}

JoyConManager::Reach JoyConManager::setHome(const SideSelector& side, HomeLight mode) {
  QUORVEL_ON_LOOP(loop_);
  Reach reach;
  for (JoyConDevice* device : find(side)) {
    // Here a skipped controller is left out of selected, unlike a refused rumble: a left and a
    // right Joy-Con give selected 1 and withoutHomeLight 1.
    if (!device->hasHomeLight()) {
      ++reach.withoutHomeLight;
      continue;
    }
    device->setHome(mode);
    ++reach.selected;
  }
  return reach;
}

JoyConManager::Reach JoyConManager::locate(double seconds) {
  QUORVEL_ON_LOOP(loop_);
  for (auto& [id, entry] : devices_) entry.device->locate(seconds);
  Reach reach;
  // Duplicates still waiting are not in the map, so they are neither located nor counted.
  reach.selected = devices_.size();
  return reach;
}

JoyConManager::Reach JoyConManager::stream(const SideSelector& side, double seconds) {
  QUORVEL_ON_LOOP(loop_);
  Reach reach;
  for (JoyConDevice* device : find(side)) {
    device->stream(seconds);
    ++reach.selected;
  }
  return reach;
}

// The entries stay in the map and no disconnect event is sent.
void JoyConManager::shutdown() {
  QUORVEL_ON_LOOP(loop_);
  for (auto& [id, entry] : devices_) entry.device->shutdown();
}

}  // namespace quorvel
