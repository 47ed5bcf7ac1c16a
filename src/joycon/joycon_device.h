#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "channel/event_sink.h"
#include "channel/logger.h"
#include "joycon/calibration.h"
#include "hid/hid.h"
#include "joycon/controller_traits.h"
#include "joycon/home_led.h"
#include "joycon/motion_filter.h"
#include "joycon/output_schedule.h"
#include "joycon/protocol.h"
#include "joycon/rumble.h"
#include "joycon/usb_handshake.h"
#include "loop/event_loop.h"
#include "loop/loop_affinity.h"

namespace quorvel {

// One connected controller (left Joy-Con, right Joy-Con or Pro Controller), from the moment it
// is opened until it is removed. Lives on one loop: its reports, its timers and the manager's
// calls all run there, so it has no locks. It owns its timers, so destroying it cancels them
// and nothing reaches it afterwards.
//
// Operations are spread by concern: device_session.cpp (start-up, watchdog, shutdown),
// device_input.cpp (report decoding, "joy"), device_calibration.cpp (the flash areas),
// device_motion.cpp ("joy_gyro", "joy_motion"), device_effects.cpp (rumble, lights, locate,
// and the play rule in front of the output schedule). The output schedule and the USB
// handshake are objects of their own.
class JoyConDevice {
 public:
  using Vec3 = std::array<double, 3>;
  // What became of a rumble: played, or why not.
  enum class Rumble { played, empty, resting, notReady, outranked };

  // A controller of the kind `traits` describes, as discovery found it (its id, name and bus).
  JoyConDevice(EventLoop& loop, EventSink& events, std::unique_ptr<HidDevice> device,
               const ControllerTraits& traits, const HidDeviceInfo& info);
  ~JoyConDevice();
  JoyConDevice(const JoyConDevice&) = delete;
  JoyConDevice& operator=(const JoyConDevice&) = delete;

  // Registers for input reports, queues the start-up sequence (after the USB handshake on a
  // USB controller) and arms the silence watchdog.
  void start();
  // Just before exit: drops what is queued and sends one final report (the dark HOME light with
  // quiet rumble; quiet rumble alone without a HOME light).
  void shutdown();

  // A steady tone at priority 1, not forced.
  Rumble rumble(const RumbleTone& tone);
  // Replaces the sequence being played unless it is empty, the controller rests (and force is
  // false, and the sequence is not a stop) or a sequence of higher priority is still playing.
  Rumble play(std::span<const RumbleFrame> frames, int64_t prio, bool force);
  void setLights(uint8_t mask);
  // Ignored without a HOME light.
  void setHome(HomeLight mode);
  // Rumbles and flashes for about `seconds`, then puts lights and HOME light back.
  void locate(double seconds);
  // "joy_gyro" events for the next `seconds`; 0 or less stops them at once.
  void stream(double seconds);
  // A "joy" with the buttons, sticks and battery as they are now, for a parent that asks (a
  // listing); nothing before the first report, which makes the first "joy" of its own.
  void reportState();

  bool resting() const { return resting_; }
  uint32_t buttons() const { return state_.buttons; }
  JoySide side() const { return traits_.letter; }
  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  // What kind of controller it is and what it can do, as its device info has refined it.
  const ControllerTraits& traits() const { return traits_; }
  bool hasHomeLight() const { return traits_.hasHomeLight; }
  // Diagnostics lines about this controller.
  const Logger& log() const { return log_; }

  // The calibration in force and the learned gyroscope offset.
  const StickCal& leftCal() const { return cal_.left; }
  const StickCal& rightCal() const { return cal_.right; }
  const ImuCal& imuCal() const { return cal_.imu; }
  const Vec3& gyroBias() const { return motion_.filter.gyroBias(); }
  bool biasLearned() const { return motion_.filter.biasLearned(); }

  // The 5-byte payload of a flash read.
  static std::array<uint8_t, joycon::kFlashReadPayloadLength> spiRead(uint32_t address,
                                                                      uint8_t length);
  // The player-light byte of the start-up sequence for a player index.
  static uint8_t playerLightBits(int playerIndex);

 private:
  friend struct JoyConDeviceProbe;  // tests reach the raw subcommand queue and the axis map

  struct Calibration {
    StickCal left;
    StickCal right;
    // The factory stick parameters; without them a stick keeps the default dead zone.
    std::optional<StickParams> leftParams;
    std::optional<StickParams> rightParams;
    ImuCal imu;
  };

  // What the motion samples have taught so far, and when they last came (device_motion.cpp).
  struct MotionState {
    joycon::MotionFilter filter;
    double imuRetryAt = 0;  // motion data last arrived or was asked for
  };

  // Buttons, sticks and battery, as decoded and as last reported.
  struct PadState {
    uint32_t buttons = 0;
    double lx = 0, ly = 0, rx = 0, ry = 0;
    int battery = kBatteryUnknown;
    bool charging = false;

    static constexpr int kBatteryUnknown = -1;
    std::array<double, 4> sticks() const { return {lx, ly, rx, ry}; }
  };
  // The calibration reads still out: neither answered nor given up after their retries. Sticks
  // and motion are held back until theirs are in, so that no event carries a value computed
  // from a calibration the controller has not given; buttons and battery need none. Once in,
  // an area stays in (a later start-up round only refines it).
  struct PendingCalibration {
    bool factoryStick = true;
    bool userStick = true;
    bool leftStickParams = true;
    bool rightStickParams = true;
    bool factoryImu = true;
    bool userImu = true;
    bool sticks() const { return factoryStick || userStick || leftStickParams || rightStickParams; }
    bool motion() const { return factoryImu || userImu; }
  };

  // USB only: the silence check, whether "USB only" went out again in this silence, when the
  // handshake ended, and whether the pad was named as one that never came up.
  struct UsbWatch {
    std::unique_ptr<EventLoop::Handle> silenceCheck;
    bool forceUsbResent = false;
    double readyAt = 0;
    bool deadNoticeGiven = false;
  };
  // Simple mode (0x3F) since when, with no full report since; once that outlasts a watchdog
  // round the controller is named once and asked for full reports only once a round.
  struct SimpleModeWatch {
    std::optional<double> since;
    bool noticeGiven = false;
    double fullModeAskedAt = 0;
  };
  // Pending locate restores by sequence number, each removing itself when it fires.
  struct LocateRestores {
    std::map<uint64_t, std::unique_ptr<EventLoop::Handle>> pending;
    uint64_t next = 0;
  };

  // Nothing reported yet: values no decoded report can have (button bits use only the low 24,
  // battery is 0 to 7), so the first report always makes a "joy" event.
  static constexpr uint32_t kButtonsNeverReported = 0xFFFFFFFF;
  static constexpr int kBatteryNeverReported = -2;

  // session
  // A start-up round: the device info first; the rest of the sequence once it is in (or given
  // up), as the rest depends on what the controller is.
  void initialize();
  void queueStartUp();
  void handleDeviceInfo(std::span<const uint8_t> reply);
  void onWatchdog();
  void onUsbSilenceCheck();
  // input
  void handleReport(uint8_t id, std::span<const uint8_t> report);
  void onSimpleReport();
  void requestFullMode();
  void readState(std::span<const uint8_t> report);
  // calibration: a flash read's reply, handed to the decoder of its area
  void handleFlashReply(std::span<const uint8_t> report);
  void readFactoryImuCal(std::span<const uint8_t> data);
  void readFactoryStickCal(std::span<const uint8_t> data);
  void readUserStickCal(std::span<const uint8_t> data);
  // `stick` is "left" or "right", as the diagnostics name it.
  void readStickParams(const char* stick, std::optional<StickParams>& params,
                       std::span<const uint8_t> data);
  void readUserImuCal(std::span<const uint8_t> data);
  void useImuCal(const ImuCal& cal);
  // The read of the area at `address` is over, answered or not.
  void calibrationIn(uint32_t address);
  void reportChanges();
  void emitJoy();
  // motion
  void processMotion(std::span<const uint8_t> report);
  Vec3 toStd(const Vec3& v) const;
  // In g and degrees per second, in the standard frame.
  joycon::MotionSample calibrated(const joycon::RawMotionSample& raw) const;
  // No motion data for a while: the sensor is enabled again, at most every kImuRetrySeconds.
  void askForMotionWhenSilent(double now);
  void emitGyro(const joycon::PointerMove& pointer);
  void setResting(bool resting);
  // effects
  void restoreAfterLocate();

  EventLoop& loop_;
  EventSink& events_;
  std::unique_ptr<HidDevice> device_;
  // Its product's row; the device info may refine what it can do, never its letter.
  ControllerTraits traits_;
  const std::string id_;
  const std::string name_;
  const Logger log_;          // its lines begin with its name and id: "Joy-Con (R) SIM-R: "
  bool infoPending_ = false;  // this round's device info is not in yet

  OutputSchedule output_;
  UsbHandshake usb_;
  std::unique_ptr<EventLoop::Handle> watchdog_;
  double lastReport_;  // monotonic, like every other time here
  bool everReported_ = false;
  UsbWatch usbWatch_;
  SimpleModeWatch simple_;

  HomeLight homeMode_ = HomeLight::off;
  LocateRestores restores_;

  Calibration cal_;
  PendingCalibration pendingCal_;
  MotionState motion_;
  bool resting_ = false;
  double streamUntil_ = 0;  // loop seconds
  std::string gyroLine_;    // reused: a streaming report allocates nothing

  PadState state_;
  PadState sent_{.buttons = kButtonsNeverReported, .battery = kBatteryNeverReported};
};

// "accepted", or "refused: " and why, in English.
std::string_view rumbleVerdictText(JoyConDevice::Rumble verdict);

}  // namespace quorvel
