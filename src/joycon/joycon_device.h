#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "channel/event_sink.h"
#include "joycon/calibration.h"
#include "joycon/hid.h"
#include "joycon/joy_side.h"
#include "joycon/protocol.h"
#include "joycon/rumble.h"
#include "loop/event_loop.h"
#include "loop/loop_affinity.h"

namespace quorvel {

// One connected controller (left Joy-Con, right Joy-Con or Pro Controller), from the moment it
// is opened until it is removed. Lives on one loop: its reports, its timers and the manager's
// calls all run there, so it has no locks. It owns its timers, so destroying it cancels them
// and nothing reaches it afterwards.
//
// Operations are spread by concern: device_session.cpp (start-up, watchdog, shutdown),
// device_input.cpp (report decoding, "joy"), device_motion.cpp ("joy_gyro", "joy_motion"),
// device_output.cpp (the 15 ms output schedule), device_effects.cpp (rumble, lights, locate),
// device_usb.cpp (the USB handshake).
class JoyConDevice {
 public:
  using Vec3 = std::array<double, 3>;

  JoyConDevice(EventLoop& loop, EventSink& events, std::unique_ptr<HidDevice> device, JoySide side,
               std::string id, std::string name, int playerIndex, HidBus bus = HidBus::bluetooth);
  ~JoyConDevice();
  JoyConDevice(const JoyConDevice&) = delete;
  JoyConDevice& operator=(const JoyConDevice&) = delete;

  // Registers for input reports, queues the start-up sequence (after the USB handshake on a
  // USB controller) and arms the silence watchdog.
  void start();
  // Just before exit: drops what is queued and sends one final report (quiet rumble on a left
  // Joy-Con; the dark HOME light with quiet rumble otherwise).
  void shutdown();

  // A steady tone at priority 1, not forced.
  void rumble(double lowFreq, double highFreq, double amplitude, int64_t ms);
  // Replaces the sequence being played unless it is empty, the controller rests (and force is
  // false) or a sequence of higher priority is still playing.
  void play(std::span<const RumbleFrame> frames, int64_t prio, bool force);
  void setLights(uint8_t mask);
  // Ignored on a left Joy-Con, which has no HOME light.
  void setHome(const std::string& mode);
  // Rumbles and flashes for about `seconds`, then puts lights and HOME light back.
  void locate(double seconds);
  // "joy_gyro" events for the next `seconds`; 0 or less stops them at once.
  void stream(double seconds);

  bool resting() const { return resting_; }
  uint32_t buttons() const { return buttons_; }
  JoySide side() const { return side_; }
  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  int playerIndex() const { return playerIndex_; }

  // The calibration in force and the learned gyroscope offset.
  const StickCal& leftCal() const { return leftCal_; }
  const StickCal& rightCal() const { return rightCal_; }
  const ImuCal& imuCal() const { return imuCal_; }
  const Vec3& gyroBias() const { return gyroBias_; }
  bool biasLearned() const { return biasLearned_; }

  // The 5-byte payload of a flash read.
  static std::array<uint8_t, joycon::kFlashReadPayloadLength> spiRead(uint32_t address,
                                                                      uint8_t length);
  // The player-light byte of the start-up sequence for a player index.
  static uint8_t playerLightBits(int playerIndex);

 private:
  friend struct JoyConDeviceProbe;  // tests reach the raw subcommand queue and the axis map

  struct Subcommand {
    uint8_t id = 0;
    std::array<uint8_t, joycon::kSubcommandPayloadMax> payload{};
    std::size_t length = 0;  // payload bytes beyond the report's room are dropped when queued
  };

  // session
  void initialize();
  void onWatchdog();
  // input
  void handleReport(uint8_t id, std::span<const uint8_t> report);
  void requestFullMode();
  void readState(std::span<const uint8_t> report);
  void handleFlashReply(std::span<const uint8_t> report);
  void reportChanges();
  void emitJoy();
  // motion
  void processMotion(std::span<const uint8_t> report);
  Vec3 toStd(const Vec3& v) const;
  void setResting(bool resting);
  // output
  void queueSubcommand(uint8_t id, std::span<const uint8_t> payload);
  void startOut();
  void armTick(int64_t index);
  double tickTime(int64_t index) const;
  int64_t tickAfter(double now) const;
  void tick();
  void sendSubcommand(uint8_t id, std::span<const uint8_t> payload, const RumbleFrame& rumble);
  void sendRumble(const RumbleFrame& rumble);
  uint8_t nextPacket();
  bool framesPending() const { return nextFrame_ < frames_.size(); }
  // effects
  void restoreAfterLocate();
  // USB handshake
  void startUsbHandshake();
  void sendUsbStep();
  void handleUsbReply(std::span<const uint8_t> report);
  void onUsbTimeout();
  void nextUsbStep();
  bool usbReady() const;
  // {"t": type, "side": letter, "id": id}
  Json eventOf(const char* type) const;

  EventLoop& loop_;
  EventSink& events_;
  std::unique_ptr<HidDevice> device_;
  const JoySide side_;
  const std::string id_;
  const std::string name_;
  const int playerIndex_;
  const HidBus bus_;

  uint8_t packet_ = 0;
  std::unique_ptr<EventLoop::Handle> watchdog_;
  double lastReport_;  // monotonic, like every other time here

  std::deque<Subcommand> commandQueue_;
  // The sequence being played: frames_[nextFrame_] plays next. Capacity for a full sequence is
  // reserved once, so replacing it never allocates and a tick never frees.
  RumbleSequence frames_;
  std::size_t nextFrame_ = 0;
  int64_t framesPrio_ = 0;
  bool rumbling_ = false;
  double lastSubAt_ = 0;
  // Ticks fall on a 15 ms grid from the moment the schedule started; the timer is armed only
  // for the next tick that sends something.
  std::unique_ptr<EventLoop::Handle> outTimer_;
  double outStartedAt_ = 0;
  int64_t armedTick_ = 0;

  // USB handshake: the step under way (all done at the end of the list), its attempts so far,
  // and its reply timeout, armed exactly while a step waits.
  std::size_t usbStep_ = 0;
  int usbAttempts_ = 0;
  std::unique_ptr<EventLoop::Handle> usbTimeout_;

  std::string homeMode_ = "off";
  // Pending locate restores by sequence number, each removing itself when it fires.
  std::map<uint64_t, std::unique_ptr<EventLoop::Handle>> restores_;
  uint64_t nextRestore_ = 0;

  StickCal leftCal_;
  StickCal rightCal_;
  ImuCal imuCal_;
  Vec3 gyroBias_{0, 0, 0};
  bool biasLearned_ = false;
  Vec3 biasSum_{0, 0, 0};
  int64_t biasN_ = 0;
  std::optional<Vec3> grav_;
  double motion_ = 0;
  std::optional<double> stillSince_;
  double imuRetryAt_;
  bool resting_ = false;
  double streamUntil_ = 0;

  uint32_t buttons_ = 0;
  double lx_ = 0, ly_ = 0, rx_ = 0, ry_ = 0;
  int battery_ = -1;
  bool charging_ = false;
  uint32_t sentButtons_ = 0xFFFFFFFF;
  std::array<double, 4> sentSticks_{0, 0, 0, 0};
  int sentBattery_ = -2;
};

}  // namespace quorvel
