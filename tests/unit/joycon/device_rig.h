#pragma once

#include <memory>
#include <string>
#include <vector>

#include "joycon/joycon_device.h"
#include "support/manual_loop.h"
#include "support/recording_sink.h"
#include "unit/joycon/fake_discovery.h"
#include "virtual_joycon/virtual_joycon.h"

namespace quorvel {

// Reaches the device's raw subcommand queue, for payloads no public operation produces, and
// its rest and output state, for tests that drive them directly.
struct JoyConDeviceProbe {
  static void queue(JoyConDevice& device, uint8_t id, std::span<const uint8_t> payload) {
    device.output_.queueSubcommand(static_cast<joycon::Subcommand>(id), payload);
  }
  // Rest beginning or ending as if the motion samples had said so.
  static void setResting(JoyConDevice& device, bool resting) { device.setResting(resting); }
  static bool outputRunning(const JoyConDevice& device) { return device.output_.running(); }
  static JoyConDevice::Vec3 toStd(const JoyConDevice& device, const JoyConDevice::Vec3& v) {
    return device.toStd(v);
  }
};

namespace test {

// A row with another player light.
inline ControllerTraits withPlayer(ControllerTraits traits, int playerIndex) {
  traits.playerIndex = playerIndex;
  return traits;
}

// One device under test wired to a virtual controller on a manual loop.
struct DeviceRig {
  explicit DeviceRig(JoySide side, HidBus bus = HidBus::bluetooth)
      : DeviceRig(side, traitsOf(side), bus) {}
  // Its own player light instead of the row's.
  DeviceRig(JoySide side, int playerIndex, HidBus bus = HidBus::bluetooth)
      : DeviceRig(side, withPlayer(traitsOf(side), playerIndex), bus) {}
  DeviceRig(JoySide side, const ControllerTraits& traits, HidBus bus)
      : pad(loop, side, bus),
        device(std::make_unique<JoyConDevice>(loop, sink, pad.hidDevice(), traits,
                                              padInfo(side, bus))) {}

  // Starts the device and lets the start-up sequence and its replies go through; the log of
  // received reports and the events start empty afterwards.
  void startAndSettle() {
    device->start();
    loop.advance(1.0);
    pad.clearReceived();
    sink.clear();
  }
  const std::vector<ReceivedReport>& received() const { return pad.received(); }
  std::vector<Json> events(const char* type) const { return sink.ofType(type); }

  ManualLoop loop;
  RecordingSink sink;
  VirtualJoyCon pad;
  std::unique_ptr<JoyConDevice> device;
};

}  // namespace test
}  // namespace quorvel
