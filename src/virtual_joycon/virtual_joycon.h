#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "joycon/calibration.h"
#include "hid/hid.h"
#include "joycon/joy_side.h"
#include "joycon/rumble.h"
#include "loop/event_loop.h"
#include "loop/liveness.h"

namespace quorvel::test {

// How the controller is held or moved; turned into raw accelerometer and gyroscope counts.
// Vectors are in the controller's own axes (x, y, z).
struct MotionPose {
  using Vec3 = std::array<double, 3>;
  // Direction of "up" as the accelerometer sees it at rest (reads +1 g along it).
  Vec3 up{0, 0, 1};
  // Rotation axis (normalised on use) and rate in degrees per second; the up vector turns
  // with the controller, so the accelerometer follows a real rotation.
  Vec3 axis{0, 0, 1};
  double degreesPerSecond = 0;
  // Shaking: a sinusoidal acceleration along shakeAxis with this peak in g, plus a matching
  // wobble of the gyroscope.
  Vec3 shakeAxis{1, 0, 0};
  double shakeG = 0;
  double shakeHz = 0;

  // In a hand, pointing forward, not moving.
  static MotionPose heldStill();
  // On a table, face up.
  static MotionPose lyingFlat();
  // Turning about `axis` at `degreesPerSecond`, starting from lying flat.
  static MotionPose rotating(Vec3 axis, double degreesPerSecond);
  // Shaken along x with `peakG` at `hz`.
  static MotionPose shaken(double peakG, double hz = 6);
};

// One output report the controller received, with the virtual time it arrived.
struct ReceivedReport {
  double at = 0;
  std::vector<uint8_t> bytes;

  uint8_t reportId() const { return bytes.empty() ? 0 : bytes[0]; }
  bool isSubcommand() const;
  bool isRumbleOnly() const;
  uint8_t packetNibble() const { return bytes.size() > 1 ? bytes[1] : 0; }
  // The first motor's frame (both motors carry the same one from the bridge).
  RumbleFrame rumble() const;
  // For subcommand reports: the id and the 38 payload bytes (zero padded).
  uint8_t subcommand() const;
  std::span<const uint8_t> payload() const;
};

// The firmware of one controller, for tests and the simulator: takes output reports as bytes,
// produces input reports as bytes. It keeps a flash image with the calibration areas, answers
// subcommands with 0x21 replies, stays in simple mode (0x3F) until full mode is asked for and
// then streams full reports (0x30) on a timer of the loop it is given, with buttons, sticks,
// battery and motion samples from a pose. Everything it receives is logged with its time.
//
// On USB (a Pro Controller on a cable) it first wants the host's USB handshake in report 0x80,
// per the public notes: 0x02 is answered with 81 02 once, and once more after 0x03 (3 Mbit/s,
// answered 81 03); 0x04 (USB only) has no answer. Until it has had a handshake and 0x04 it
// takes no subcommand or rumble and sends no report but those answers. Over Bluetooth report
// 0x80 means nothing to it.
//
// Use behind a HidDevice (hidDevice()) in unit tests, or connect onInputReport /
// receiveOutputReport to a socket in the simulator.
class VirtualJoyCon {
 public:
  using InputSink = std::function<void(std::span<const uint8_t> report)>;
  enum class ReportMode { simple, full };
  static constexpr double kStreamPeriod = 0.015;      // seconds between full reports
  static constexpr std::size_t kFlashSize = 0x10000;  // bytes of SPI flash the model keeps

  VirtualJoyCon(EventLoop& loop, JoySide side, HidBus bus = HidBus::bluetooth);
  ~VirtualJoyCon();
  VirtualJoyCon(const VirtualJoyCon&) = delete;
  VirtualJoyCon& operator=(const VirtualJoyCon&) = delete;

  // --- wire side
  // Where input reports go. An empty sink drops them.
  void onInputReport(InputSink sink);
  // One output report from the host, report id first.
  void receiveOutputReport(std::span<const uint8_t> report);
  // An adapter for the device under test. Destroying it disconnects the input sink; once this
  // object is gone the adapter does nothing.
  std::unique_ptr<HidDevice> hidDevice();

  // --- streaming
  // Sends one report of the current mode every `period` on the loop (first after one period).
  void startStreaming(double period = kStreamPeriod);
  void stopStreaming();
  bool streaming() const { return streamTimer_ != nullptr; }
  // One report of the current mode now (0x3F in simple mode, 0x30 in full mode).
  void sendReport();
  // A 0x30 report of `length` bytes, whatever the mode (short reports for edge cases).
  void sendFullReport(std::size_t length = 49);
  // Any bytes, as they are.
  void sendRaw(std::span<const uint8_t> report);
  // When false the controller ignores subcommands: no reply, no state change (a silent link).
  void setResponsive(bool responsive) { responsive_ = responsive; }
  // Subcommand replies leave this long after their subcommand (a slow pad or an emulator under
  // load); 0, the default, answers right after the host's send.
  void setReplyDelay(double seconds) { replyDelay_ = seconds; }

  // --- quirks of real pads
  // The next subcommand `id` whose payload starts with `payloadPrefix` is lost on the way: no
  // effect, no reply (as a flash read `10 3D 60 ...` that a real pad drops now and then). Each
  // call loses one more.
  void dropOnce(uint8_t id, std::vector<uint8_t> payloadPrefix = {});
  // On USB: never answers this command of report 0x80 (third-party pads ignore 0x03) once it
  // has answered it `answeredFirst` times (a right Joy-Con in the charging grip answers the
  // first handshake, not the second).
  void ignoreUsbCommand(uint8_t command, int answeredFirst = 0) {
    ignoredUsb_.push_back({command, answeredFirst});
  }
  // On USB: answers no report 0x80 at all and needs no handshake; it works as over Bluetooth.
  void setNeedsNoUsbHandshake(bool none) { noUsbHandshake_ = none; }
  // On USB: `seconds` after the first "USB only" (0x04) it leaves that mode, as a pad that times
  // out back to Bluetooth does, and reports nothing until it is sent 0x04 again.
  void leaveUsbOnlyAfter(double seconds) { usbOnlyLapse_ = seconds; }
  // The controller type its device info (subcommand 0x02) reports; by default that of its side
  // (1 left Joy-Con, 2 right Joy-Con, 3 Pro Controller), as the public notes list them. A
  // Joy-Con that calls itself a Pro Controller by product id, or a licensed pad (6), says so.
  void setDeviceType(uint8_t type) { deviceType_ = type; }
  // Acknowledges a request for full reports but stays in simple mode (some third-party pads).
  void ignoreFullModeRequests() { staysSimple_ = true; }

  // --- physical state
  void setButtons(uint32_t bits) { buttons_ = bits & 0xFFFFFF; }
  void setLeftStick(uint16_t x, uint16_t y) { leftStick_ = {x, y}; }
  void setRightStick(uint16_t x, uint16_t y) { rightStick_ = {x, y}; }
  void setBattery(int level, bool charging) { battery_ = level, charging_ = charging; }
  void setPose(const MotionPose& pose);
  // Raw counts added to every gyroscope reading (a real sensor's offset at rest).
  void setGyroOffset(std::array<int16_t, 3> counts) { gyroOffset_ = counts; }
  // When false the sensor reports zeros even after it was enabled.
  void setImuWorking(bool working) { imuWorking_ = working; }
  // Sensor counts per g and per degree per second (the defaults of an uncalibrated device, as
  // the public reverse-engineering notes give them: imu_sensor_notes.md).
  static constexpr double kAccCountsPerG = 4096;
  static constexpr double kGyroCountsPerDps = 13371.0 / 936.0;

  // --- flash
  void writeFlash(uint32_t address, std::span<const uint8_t> bytes);
  void eraseFlash(uint32_t address, std::size_t length);  // 0xFF, as erased flash reads
  std::span<const uint8_t> flash(uint32_t address, std::size_t length) const;
  // Calibration areas: 9-byte stick blocks, 24-byte motion blocks. A user area gets the
  // B2 A1 marker in front; without `marked` it holds the data but reads as unused. An empty
  // span leaves that side erased.
  void setFactoryStickCal(std::span<const uint8_t> left9, std::span<const uint8_t> right9);
  void setUserStickCal(std::span<const uint8_t> left9, std::span<const uint8_t> right9,
                       bool marked = true);
  void setFactoryImuCal(std::span<const uint8_t> block24);
  void setUserImuCal(std::span<const uint8_t> block24, bool marked = true);
  // The factory stick parameters, 18 bytes a stick; erased at first, as if unreadable.
  void setStickParams(std::span<const uint8_t> left18, std::span<const uint8_t> right18);
  void eraseCalibration();  // factory and user areas all 0xFF
  // Calibration values in the controller's own flash layout.
  static std::array<uint8_t, 9> leftStickBlock(const StickCal& cal);
  static std::array<uint8_t, 9> rightStickBlock(const StickCal& cal);
  static std::array<uint8_t, 24> imuBlock(const ImuCal& cal);
  // Where the areas live: SPI flash addresses of the public reverse-engineering notes' flash
  // map (dekuNukem/Nintendo_Switch_Reverse_Engineering, spi_flash_notes.md).
  static constexpr uint32_t kFactoryImuArea = 0x6020;
  static constexpr uint32_t kFactoryStickArea = 0x603D;
  static constexpr uint32_t kUserStickArea = 0x8010;
  static constexpr uint32_t kUserImuArea = 0x8026;
  static constexpr uint32_t kLeftStickParamsArea = 0x6086;
  static constexpr uint32_t kRightStickParamsArea = 0x6098;

  // --- what the host made of it
  JoySide side() const { return side_; }
  // On USB: the handshake and "USB only" have been received, so it works as over Bluetooth.
  bool usbReady() const {
    return bus_ != HidBus::usb || noUsbHandshake_ || (handshaken_ && usbOnly_);
  }
  ReportMode reportMode() const { return mode_; }
  uint8_t playerLights() const { return lights_; }
  // The last HOME-light payload as received (38 bytes, zero padded); empty before any.
  const std::vector<uint8_t>& homeLight() const { return home_; }
  bool vibrationEnabled() const { return vibration_; }
  bool imuEnabled() const { return imuEnabled_; }
  RumbleFrame lastRumble() const { return lastRumble_; }
  const std::vector<ReceivedReport>& received() const { return received_; }
  // Only the subcommand reports, or only those carrying one subcommand id.
  std::vector<ReceivedReport> subcommands() const;
  std::vector<ReceivedReport> subcommands(uint8_t id) const;
  void clearReceived() { received_.clear(); }

 private:
  class Adapter;
  bool takeDrop(uint8_t subcommand, std::span<const uint8_t> payload);
  void answer(uint8_t subcommand, std::span<const uint8_t> payload);
  void answerUsb(uint8_t command);
  void reply(uint8_t subcommand, std::span<const uint8_t> data);
  void fillHeader(std::span<uint8_t> report, uint8_t id) const;
  void fillMotion(std::span<uint8_t> report);
  void deliver(std::span<const uint8_t> report);
  void deliverLater(std::vector<uint8_t> report);
  void replyLater(std::vector<uint8_t> report);

  EventLoop& loop_;
  const JoySide side_;
  const HidBus bus_;
  bool handshaken_ = false;
  bool speedChanged_ = false;  // 0x03 since the last handshake: one more handshake is answered
  bool usbOnly_ = false;
  Liveness alive_;
  InputSink sink_;
  std::unique_ptr<EventLoop::Handle> streamTimer_;
  bool responsive_ = true;
  double replyDelay_ = 0;
  bool staysSimple_ = false;
  // Replies on their way by sequence number, each removing itself when it is delivered.
  std::map<uint64_t, std::unique_ptr<EventLoop::Handle>> lateReplies_;
  uint64_t nextReply_ = 0;
  uint8_t deviceType_;
  struct Drop {
    uint8_t id;
    std::vector<uint8_t> prefix;
  };
  std::vector<Drop> drops_;
  struct IgnoredUsb {
    uint8_t command;
    int answersLeft;
  };
  std::vector<IgnoredUsb> ignoredUsb_;
  bool noUsbHandshake_ = false;
  std::optional<double> usbOnlyLapse_;
  std::unique_ptr<EventLoop::Handle> usbOnlyTimer_;

  ReportMode mode_ = ReportMode::simple;
  uint8_t timer_ = 0;
  uint32_t buttons_ = 0;
  std::array<uint16_t, 2> leftStick_{2048, 2048};
  std::array<uint16_t, 2> rightStick_{2048, 2048};
  int battery_ = 4;  // what a full battery reads as
  bool charging_ = false;

  MotionPose pose_ = MotionPose::lyingFlat();
  MotionPose::Vec3 up_{0, 0, 1};  // current up vector, turning with a rotating pose
  double poseTime_ = 0;           // seconds of motion simulated since the pose was set
  std::array<int16_t, 3> gyroOffset_{0, 0, 0};
  bool imuWorking_ = true;

  std::vector<uint8_t> flash_;
  uint8_t lights_ = 0;
  std::vector<uint8_t> home_;
  bool vibration_ = false;
  bool imuEnabled_ = false;
  RumbleFrame lastRumble_ = quietFrame;
  std::vector<ReceivedReport> received_;
};

}  // namespace quorvel::test
