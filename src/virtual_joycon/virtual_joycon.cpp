/*
 * Plays the controller's end of a HID link in software, so that host code can talk to it. What the
 * host writes enters at receiveOutputReport, which logs it, then takes rumble, USB commands and
 * subcommands from it; the answers go back through the event loop to deliver and the one input
 * sink. Input reports, sent by the stream timer or by a direct call, are built from the current
 * buttons, sticks and pose. Calibration lives in a simulated flash that the setters fill and the
 * host reads by subcommand. On USB, reports other than handshake answers are held off until the
 * handshake is done.
 */
#include "virtual_joycon/virtual_joycon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "loop/loop_affinity.h"

namespace quorvel::test {
namespace {

// The firmware's side of the wire, written from the controller's point of view. Report ids,
// subcommand ids, lengths and offsets as the public reverse-engineering notes give them
// (dekuNukem/Nintendo_Switch_Reverse_Engineering: bluetooth_hid_notes.md,
// bluetooth_hid_subcommands_notes.md, USB-HID-Notes.md).
constexpr uint8_t kOutSubcommand = 0x01;
constexpr uint8_t kOutRumble = 0x10;
constexpr uint8_t kOutUsb = 0x80;
constexpr uint8_t kInUsb = 0x81;
constexpr std::size_t kUsbReplyLength = 64;  // a USB input report
constexpr uint8_t kUsbHandshake = 0x02;
constexpr uint8_t kUsbHighSpeed = 0x03;
constexpr uint8_t kUsbOnly = 0x04;
constexpr uint8_t kInFull = 0x30;
constexpr uint8_t kInReply = 0x21;
constexpr uint8_t kInSimple = 0x3F;
constexpr std::size_t kInputLength = 49;
constexpr std::size_t kSimpleLength = 12;
constexpr std::size_t kSubcommandLength = 49;
constexpr std::size_t kRumbleLength = 10;
constexpr std::size_t kRumbleOffset = 2;
constexpr std::size_t kSubcommandIdOffset = 10;
constexpr std::size_t kPayloadOffset = 11;
// 49 - 11 = 38 bytes of arguments after the subcommand id.
constexpr std::size_t kPayloadLength = kSubcommandLength - kPayloadOffset;

constexpr uint8_t kSubDeviceInfo = 0x02;
constexpr uint8_t kSubReportMode = 0x03;
constexpr uint8_t kSubFlashRead = 0x10;
constexpr uint8_t kSubLights = 0x30;
constexpr uint8_t kSubHome = 0x38;
constexpr uint8_t kSubImu = 0x40;
constexpr uint8_t kSubVibration = 0x48;
constexpr uint8_t kModeFull = 0x30;
constexpr uint8_t kModeSimple = 0x3F;
// A reply's ACK byte: the high bit, and with data the kind of data below it (the notes list
// 0x90 for flash reads and 0x82 for the device info).
constexpr uint8_t kAck = 0x80;
constexpr uint8_t kAckFlashData = 0x90;
constexpr uint8_t kAckDeviceInfo = 0x82;
// A flash reply repeats five request bytes before the data: 5 + 29 = 34, exactly what is left of a
// 49-byte report after offset 15.
constexpr std::size_t kFlashReadMax = 0x1D;  // what fits in one reply
constexpr uint8_t kConnectionBits = 0x0E;    // low nibble of the battery byte: not a battery
constexpr uint8_t kChargingBit = 0x10;
constexpr std::array<uint8_t, 2> kMarker{0xB2, 0xA1};
// The same bytes as erased flash, so a block written without the marker has nothing in front of it
// to show that it is there.
constexpr std::array<uint8_t, 2> kNoMarker{0xFF, 0xFF};
constexpr std::size_t kStickBlock = 9;
constexpr std::size_t kImuBlock = 24;
constexpr std::size_t kStickParamsBlock = 18;
// The device info reply's firmware version, its two fixed bytes and whether the body colours
// in flash are used (the notes' sample: firmware 3.48).
constexpr std::array<uint8_t, 2> kFirmware{0x03, 0x48};
constexpr uint8_t kInfoFixedBeforeMac = 0x02;
constexpr uint8_t kInfoFixedAfterMac = 0x01;
constexpr uint8_t kUseFlashColours = 0x01;
// Controller types of the device info reply, as the notes list them.
uint8_t typeOfSide(JoySide side) {
  switch (side) {
    case JoySide::left:
      return 0x01;
    case JoySide::right:
      return 0x02;
    case JoySide::pro:
      return 0x03;
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler can warn when a new side is added without a type.
  return 0x00;
}

constexpr double kSampleSeconds = 0.005;  // between motion samples, three to a full report
// Shaking also twists the wrist a little: degrees per second of wobble per g of shake.
constexpr double kShakeWobbleDps = 60;

using Vec3 = MotionPose::Vec3;

// A zero vector stays zero instead of dividing by zero, so a pose without a shake axis adds no
// shake.
Vec3 normalised(Vec3 v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n == 0) return {0, 0, 0};
  return {v[0] / n, v[1] / n, v[2] / n};
}

// v turned by angle (radians) about unit axis k.
Vec3 rotated(const Vec3& v, const Vec3& k, double angle) {
  // Rodrigues' formula; k must have length 1 or the result is scaled. For v = (0,0,1), k = (1,0,0)
  // and a quarter turn, the cross product is (0,-1,0) and the other two terms vanish, giving
  // (0,-1,0).
  const double c = std::cos(angle), s = std::sin(angle);
  const double dot = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  const Vec3 cross{k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
  Vec3 out;
  for (int i = 0; i < 3; ++i) out[i] = v[i] * c + cross[i] * s + k[i] * dot * (1 - c);
  return out;
}

// Rounds to the nearest count, then saturates: 40000 becomes 32767. Without the clamp the cast
// would wrap a strong positive reading to a negative one.
int16_t counts(double value) {
  return static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

void putInt16(std::span<uint8_t> out, std::size_t at, int16_t v) {
  out[at] = static_cast<uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
}

// Packs two 12-bit values into three bytes, the middle one shared. 0x123 and 0x456 become 23 61
// 45. Bits above the twelfth are masked off, so 4096 is stored as 0; callers must stay within 0 to
// 4095.
void putSticks(std::span<uint8_t> out, std::size_t at, std::array<uint16_t, 2> xy) {
  out[at] = static_cast<uint8_t>(xy[0] & 0xFF);
  out[at + 1] = static_cast<uint8_t>(((xy[0] >> 8) & 0x0F) | ((xy[1] & 0x0F) << 4));
  out[at + 2] = static_cast<uint8_t>((xy[1] >> 4) & 0xFF);
}

// Six 12-bit values, two per three bytes, low bits first.
std::array<uint8_t, 9> pack12(std::array<double, 6> u) {
  std::array<uint8_t, 9> out{};
  for (std::size_t pair = 0; pair < 3; ++pair) {
    putSticks(out, pair * 3,
              {static_cast<uint16_t>(std::lround(u[pair * 2])),
               static_cast<uint16_t>(std::lround(u[pair * 2 + 1]))});
  }
  return out;
}

}  // namespace

// up is the direction of gravity's reaction in the controller's own axes, in g once normalised:
// held still it reads 1 g on x, lying flat 1 g on z.
MotionPose MotionPose::heldStill() { return MotionPose{.up = {1, 0, 0}}; }
MotionPose MotionPose::lyingFlat() { return MotionPose{.up = {0, 0, 1}}; }
MotionPose MotionPose::rotating(Vec3 axis, double degreesPerSecond) {
  return MotionPose{.up = {0, 0, 1}, .axis = axis, .degreesPerSecond = degreesPerSecond};
}
MotionPose MotionPose::shaken(double peakG, double hz) {
  return MotionPose{.up = {0, 0, 1}, .shakeAxis = {1, 0, 0}, .shakeG = peakG, .shakeHz = hz};
}

bool ReceivedReport::isSubcommand() const {
  return reportId() == kOutSubcommand && bytes.size() == kSubcommandLength;
}
bool ReceivedReport::isRumbleOnly() const {
  return reportId() == kOutRumble && bytes.size() == kRumbleLength;
}
// Does not look at the report id, so check the kind of report first. A report too short for a
// whole frame gives a frame of zeros, never a partial one.
RumbleFrame ReceivedReport::rumble() const {
  RumbleFrame frame{};
  if (bytes.size() >= kRumbleOffset + frame.size()) {
    std::copy_n(bytes.begin() + kRumbleOffset, frame.size(), frame.begin());
  }
  return frame;
}
// Returns 0 for a report that is not a subcommand, which looks the same as a real id 0;
// isSubcommand tells them apart.
uint8_t ReceivedReport::subcommand() const {
  return isSubcommand() ? bytes[kSubcommandIdOffset] : 0;
}
// The span points into this report's bytes. Keep the report alive while using it: one taken from a
// temporary, such as an element of the vector subcommands() returns, dangles at the end of the
// statement.
std::span<const uint8_t> ReceivedReport::payload() const {
  if (!isSubcommand()) return {};
  return std::span(bytes).subspan(kPayloadOffset, kPayloadLength);
}

// The host's view of the controller as a HidDevice. The host may keep it longer than the
// controller lives, so each call checks the liveness token before touching the reference and does
// nothing once the controller is gone. The controller has a single sink: a handler set through one
// adapter replaces that of another, and destroying an adapter clears whichever is set.
class VirtualJoyCon::Adapter final : public HidDevice {
 public:
  explicit Adapter(VirtualJoyCon& controller)
      : controller_(controller), alive_(controller.alive_.token()) {}
  ~Adapter() override {
    if (alive_.alive()) controller_.onInputReport(nullptr);
  }
  void onInputReport(ReportHandler handler) override {
    if (alive_.alive()) controller_.onInputReport(std::move(handler));
  }
  void writeOutputReport(std::span<const uint8_t> report) override {
    if (alive_.alive()) controller_.receiveOutputReport(report);
  }

 private:
  VirtualJoyCon& controller_;
  Liveness::Token alive_;
};

VirtualJoyCon::VirtualJoyCon(EventLoop& loop, JoySide side, HidBus bus)
    : loop_(loop), side_(side), bus_(bus), deviceType_(typeOfSide(side)), flash_(kFlashSize, 0xFF) {
  // A controller as it leaves the factory: plausible factory calibration, empty user areas.
  const auto stick = StickCal{};
  setFactoryStickCal(leftStickBlock(stick), rightStickBlock(stick));
  setFactoryImuCal(imuBlock(ImuCal{}));
}

VirtualJoyCon::~VirtualJoyCon() = default;

void VirtualJoyCon::onInputReport(InputSink sink) {
  QUORVEL_ON_LOOP(loop_);
  sink_ = std::move(sink);
}

std::unique_ptr<HidDevice> VirtualJoyCon::hidDevice() { return std::make_unique<Adapter>(*this); }

void VirtualJoyCon::receiveOutputReport(std::span<const uint8_t> report) {
  QUORVEL_ON_LOOP(loop_);
  // Logged before any check, so the record also holds reports that are dropped, ignored or sent
  // while unresponsive. The bytes are copied because the span belongs to the caller.
  received_.push_back({loop_.now(), std::vector<uint8_t>(report.begin(), report.end())});
  if (!responsive_ || report.empty()) return;
  const uint8_t id = report[0];
  // USB commands are handled before the usbReady() check, since they are what completes the
  // handshake. Over Bluetooth they are logged and otherwise ignored.
  if (id == kOutUsb) {
    if (bus_ == HidBus::usb && !noUsbHandshake_ && report.size() > 1) answerUsb(report[1]);
    return;
  }
  if (!usbReady()) return;
  // Subcommand reports carry rumble at the same offset as rumble-only ones, so both update the
  // last rumble, even when the subcommand itself is then dropped.
  if ((id == kOutRumble || id == kOutSubcommand) && report.size() >= kRumbleOffset + 4) {
    std::copy_n(report.begin() + kRumbleOffset, lastRumble_.size(), lastRumble_.begin());
  }
  if (id == kOutSubcommand && report.size() > kSubcommandIdOffset) {
    const auto payload = report.subspan(kSubcommandIdOffset + 1);
    // A dropped subcommand never reaches answer, so it changes no state either: a lost mode change
    // leaves the old mode in force until the host retries.
    if (!takeDrop(report[kSubcommandIdOffset], payload))
      answer(report[kSubcommandIdOffset], payload);
  }
}

void VirtualJoyCon::dropOnce(uint8_t id, std::vector<uint8_t> payloadPrefix) {
  drops_.push_back({id, std::move(payloadPrefix)});
}

// Uses up the first drop that matches, so two equal entries lose two requests. An empty prefix
// matches any payload. With id 0x03 and prefix 0x30, the next request for full mode is lost while
// one for simple mode gets through. The size test must come first, as it keeps std::equal from
// reading past a short payload.
bool VirtualJoyCon::takeDrop(uint8_t subcommand, std::span<const uint8_t> payload) {
  const auto found = std::find_if(drops_.begin(), drops_.end(), [&](const Drop& drop) {
    return drop.id == subcommand && drop.prefix.size() <= payload.size() &&
           std::equal(drop.prefix.begin(), drop.prefix.end(), payload.begin());
  });
  if (found == drops_.end()) return false;
  drops_.erase(found);
  return true;
}

void VirtualJoyCon::answer(uint8_t subcommand, std::span<const uint8_t> payload) {
  // Arguments missing from a short payload read as 0.
  const auto arg = [&](std::size_t i) -> uint8_t { return i < payload.size() ? payload[i] : 0; };
  switch (subcommand) {
    // The type byte comes from deviceType_ and the address from side_, so a changed device type
    // leaves the address as it was.
    case kSubDeviceInfo: {
      // A MAC of the model's own: Nintendo's prefix, the side in the last byte.
      const std::array<uint8_t, 12> info{kFirmware[0],
                                         kFirmware[1],
                                         deviceType_,
                                         kInfoFixedBeforeMac,
                                         0x98,
                                         0xB6,
                                         0xE9,
                                         0x00,
                                         0x00,
                                         typeOfSide(side_),
                                         kInfoFixedAfterMac,
                                         kUseFlashColours};
      reply(subcommand, info);
      return;
    }
    case kSubReportMode:
      // When staysSimple_ is set the request is still acknowledged below, but the mode does not
      // change. Modes other than these two are acknowledged and ignored as well.
      if (arg(0) == kModeFull && !staysSimple_) mode_ = ReportMode::full;
      if (arg(0) == kModeSimple) mode_ = ReportMode::simple;
      break;
    // The payload is a little-endian address and a length: 3D 60 00 00 12 asks for 18 bytes at
    // 0x603D. The reply repeats those five bytes before the data.
    case kSubFlashRead: {
      const uint32_t address =
          arg(0) | (arg(1) << 8) | (arg(2) << 16) | (static_cast<uint32_t>(arg(3)) << 24);
      const std::size_t length = std::min<std::size_t>(arg(4), kFlashReadMax);
      std::vector<uint8_t> data(payload.begin(),
                                payload.begin() + std::min<std::size_t>(5, payload.size()));
      // Pads a short request, so that the length byte at index 4 exists.
      data.resize(5);
      const auto bytes = flash(address, length);
      data.insert(data.end(), bytes.begin(), bytes.end());
      // The length byte states what was really read, which is less than asked for above 29 bytes
      // or at the end of flash, and 0 beyond it.
      data[4] = static_cast<uint8_t>(bytes.size());
      reply(subcommand, data);
      return;
    }
    case kSubLights:
      lights_ = arg(0);
      break;
    case kSubHome:
      home_.assign(payload.begin(), payload.begin() + std::min(payload.size(), kPayloadLength));
      break;
    case kSubImu:
      imuEnabled_ = arg(0) == 1;
      break;
    case kSubVibration:
      vibration_ = arg(0) == 1;
      break;
    // An unknown subcommand gets a plain acknowledgement, like the setters above.
    default:
      break;
  }
  reply(subcommand, {});
}

// The order of commands decides the answers. 0x02 is answered, then 0x03, then 0x02 once more for
// the new speed; a further 0x02 gets silence, as does 0x03 before the first handshake.
void VirtualJoyCon::answerUsb(uint8_t command) {
  for (auto& ignored : ignoredUsb_) {
    if (ignored.command != command) continue;
    // answersLeft is how many more times the command is let through: with 1, the first is handled
    // and the second ignored. The return comes before any state changes, so an ignored command has
    // no effect at all.
    if (ignored.answersLeft == 0) return;
    --ignored.answersLeft;
  }
  bool answered = false;
  if (command == kUsbHandshake && (!handshaken_ || speedChanged_)) {
    // Once a session, and once more to take up a new speed.
    answered = true;
    handshaken_ = true;
    speedChanged_ = false;
  } else if (command == kUsbHighSpeed && handshaken_) {
    answered = true;
    speedChanged_ = true;
  } else if (command == kUsbOnly) {
    usbOnly_ = true;  // never answered
    if (usbOnlyLapse_) {
      // Once: a pad sent 0x04 again stays in the mode.
      usbOnlyTimer_ = loop_.after(*usbOnlyLapse_, [this] { usbOnly_ = false; });
      usbOnlyLapse_.reset();
    }
  }
  if (!answered) return;
  std::vector<uint8_t> report(kUsbReplyLength, 0);
  report[0] = kInUsb;
  report[1] = command;
  deliverLater(std::move(report));
}

// Bytes 13, 14 and 15 onward are the ACK, the subcommand id and the data, cut to 34 bytes. The
// header is filled now, so a delayed reply shows the buttons and sticks as they were when the
// request was handled. Data for anything but the device info is acknowledged as flash data, so a
// new kind of data reply needs its own case here.
void VirtualJoyCon::reply(uint8_t subcommand, std::span<const uint8_t> data) {
  std::vector<uint8_t> report(kInputLength, 0);
  fillHeader(report, kInReply);
  report[13] = data.empty() ? kAck : subcommand == kSubDeviceInfo ? kAckDeviceInfo : kAckFlashData;
  report[14] = subcommand;
  std::copy_n(data.begin(), std::min(data.size(), kInputLength - 15), report.begin() + 15);
  replyLater(std::move(report));
}

void VirtualJoyCon::replyLater(std::vector<uint8_t> report) {
  if (replyDelay_ <= 0) {
    deliverLater(std::move(report));
    return;
  }
  // Each delayed reply has its own key and timer handle, so several can be pending at once.
  const uint64_t key = nextReply_++;
  lateReplies_[key] = loop_.after(replyDelay_, [this, key, report = std::move(report)] {
    // Delivery has to come before the erase, which destroys this lambda and the report it holds.
    deliver(report);
    const uint64_t delivered = key;  // the lambda goes with its handle
    lateReplies_.erase(delivered);
  });
}

void VirtualJoyCon::deliverLater(std::vector<uint8_t> report) {
  // The firmware answers a little later, never inside the host's own send.
  loop_.post(alive_.guard([this, report = std::move(report)] { deliver(report); }));
}

void VirtualJoyCon::fillHeader(std::span<uint8_t> report, uint8_t id) const {
  report[0] = id;
  // Only sendFullReport advances the timer, so a reply repeats the current value.
  report[1] = timer_;
  // Battery level in the top three bits, charging below it. Level 4 while charging gives 0x80 |
  // 0x10 | 0x0E = 0x9E.
  report[2] =
      static_cast<uint8_t>((battery_ << 5) | (charging_ ? kChargingBit : 0) | kConnectionBits);
  report[3] = static_cast<uint8_t>(buttons_ & 0xFF);
  report[4] = static_cast<uint8_t>((buttons_ >> 8) & 0xFF);
  report[5] = static_cast<uint8_t>((buttons_ >> 16) & 0xFF);
  putSticks(report, 6, leftStick_);
  putSticks(report, 9, rightStick_);
}

void VirtualJoyCon::setPose(const MotionPose& pose) {
  QUORVEL_ON_LOOP(loop_);
  pose_ = pose;
  // Orientation and shake phase restart with each pose, so a pose gives the same motion whatever
  // came before it.
  up_ = normalised(pose.up);
  poseTime_ = 0;
}

// Advances the pose by three samples, 15 ms, per call, whatever the real time between reports. The
// samples start at bytes 13, 25 and 37, so the last ends at 49, the full report length.
void VirtualJoyCon::fillMotion(std::span<uint8_t> report) {
  const bool sensing = imuEnabled_ && imuWorking_;
  const Vec3 axis = normalised(pose_.axis);
  const Vec3 shake = normalised(pose_.shakeAxis);
  for (std::size_t s = 0; s < 3; ++s) {
    poseTime_ += kSampleSeconds;
    // The controller turns, so the world's up turns the other way in its own axes.
    const double step = pose_.degreesPerSecond * kSampleSeconds * std::numbers::pi / 180;
    // At 90 degrees per second each sample turns up_ by 0.45 degrees. This comes before the
    // sensing check, so the pose keeps moving while the sensor is off and does not resume from a
    // stale position.
    up_ = rotated(up_, axis, -step);
    const double phase = 2 * std::numbers::pi * pose_.shakeHz * poseTime_;
    const double push = pose_.shakeG * std::sin(phase);
    const double wobble = kShakeWobbleDps * pose_.shakeG * std::cos(phase);

    const std::size_t at = 13 + s * 12;
    if (!sensing) continue;  // an idle sensor reports zeros
    for (std::size_t i = 0; i < 3; ++i) {
      const double g = up_[i] + push * shake[i];
      // The shake wobble goes on the z axis alone. The gyro offset is added below in raw counts,
      // after scaling, as a sensor's bias would be.
      const double dps = pose_.degreesPerSecond * axis[i] + (i == 2 ? wobble : 0);
      putInt16(report, at + i * 2, counts(g * kAccCountsPerG));
      putInt16(report, at + 6 + i * 2, counts(dps * kGyroCountsPerDps + gyroOffset_[i]));
    }
  }
}

void VirtualJoyCon::startStreaming(double period) {
  QUORVEL_ON_LOOP(loop_);
  // Assigning the handle replaces a running stream, so a second call changes the period instead of
  // doubling the reports.
  streamTimer_ = loop_.every(period, period, [this] { sendReport(); });
}

void VirtualJoyCon::stopStreaming() {
  QUORVEL_ON_LOOP(loop_);
  streamTimer_.reset();
}

void VirtualJoyCon::sendReport() {
  QUORVEL_ON_LOOP(loop_);
  if (mode_ == ReportMode::full) {
    sendFullReport();
    return;
  }
  std::array<uint8_t, kSimpleLength> report{};
  report[0] = kInSimple;
  report[1] = static_cast<uint8_t>(buttons_ & 0xFF);
  report[2] = static_cast<uint8_t>((buttons_ >> 8) & 0xFF);
  deliver(report);
}

// Sends a full report in either mode, as only sendReport looks at mode_. A smaller length cuts the
// end off, and one above 49 is capped.
void VirtualJoyCon::sendFullReport(std::size_t length) {
  QUORVEL_ON_LOOP(loop_);
  std::array<uint8_t, kInputLength> report{};
  fillHeader(report, kInFull);
  fillMotion(report);
  ++timer_;
  deliver(std::span(report).first(std::min(length, report.size())));
}

void VirtualJoyCon::sendRaw(std::span<const uint8_t> report) {
  QUORVEL_ON_LOOP(loop_);
  deliver(report);
}

// The last step for replies, input reports and raw ones alike. The sink is called directly and the
// span is valid only during that call, so a sink must copy what it keeps.
void VirtualJoyCon::deliver(std::span<const uint8_t> report) {
  // On USB nothing but the handshake's answers leaves before the handshake is done.
  if (!usbReady() && (report.empty() || report[0] != kInUsb)) return;
  if (sink_) sink_(report);
}

// Bytes that would fall past the end of flash are left out. Old contents are simply overwritten,
// with no erase needed first.
void VirtualJoyCon::writeFlash(uint32_t address, std::span<const uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size() && address + i < flash_.size(); ++i) {
    flash_[address + i] = bytes[i];
  }
}

void VirtualJoyCon::eraseFlash(uint32_t address, std::size_t length) {
  const std::vector<uint8_t> erased(length, 0xFF);
  writeFlash(address, erased);
}

// A view into the live flash, not a copy: later writes show through it. It is shortened at the end
// of flash and empty for an address beyond it.
std::span<const uint8_t> VirtualJoyCon::flash(uint32_t address, std::size_t length) const {
  if (address >= flash_.size()) return {};
  return std::span(flash_).subspan(address, std::min(length, flash_.size() - address));
}

void VirtualJoyCon::setFactoryStickCal(std::span<const uint8_t> left9,
                                       std::span<const uint8_t> right9) {
  // Erasing first leaves 0xFF after a block shorter than nine bytes, instead of the tail of the
  // earlier calibration.
  eraseFlash(kFactoryStickArea, 2 * kStickBlock);
  writeFlash(kFactoryStickArea, left9.first(std::min(left9.size(), kStickBlock)));
  writeFlash(kFactoryStickArea + kStickBlock, right9.first(std::min(right9.size(), kStickBlock)));
}

void VirtualJoyCon::setUserStickCal(std::span<const uint8_t> left9, std::span<const uint8_t> right9,
                                    bool marked) {
  // Each side is a two-byte marker and nine bytes of data, so the right side's marker is 11 bytes
  // into the area.
  const uint32_t right = kUserStickArea + kMarker.size() + kStickBlock;
  eraseFlash(kUserStickArea, 2 * (kMarker.size() + kStickBlock));
  // An empty side stays erased, as on a controller the user never calibrated. With marked false
  // the data is written behind a blank marker.
  if (!left9.empty()) {
    writeFlash(kUserStickArea, marked ? kMarker : kNoMarker);
    writeFlash(kUserStickArea + kMarker.size(), left9.first(std::min(left9.size(), kStickBlock)));
  }
  if (!right9.empty()) {
    writeFlash(right, marked ? kMarker : kNoMarker);
    writeFlash(right + kMarker.size(), right9.first(std::min(right9.size(), kStickBlock)));
  }
}

void VirtualJoyCon::setFactoryImuCal(std::span<const uint8_t> block24) {
  eraseFlash(kFactoryImuArea, kImuBlock);
  writeFlash(kFactoryImuArea, block24.first(std::min(block24.size(), kImuBlock)));
}

void VirtualJoyCon::setUserImuCal(std::span<const uint8_t> block24, bool marked) {
  eraseFlash(kUserImuArea, kMarker.size() + kImuBlock);
  if (block24.empty()) return;
  writeFlash(kUserImuArea, marked ? kMarker : kNoMarker);
  writeFlash(kUserImuArea + kMarker.size(), block24.first(std::min(block24.size(), kImuBlock)));
}

void VirtualJoyCon::setStickParams(std::span<const uint8_t> left18,
                                   std::span<const uint8_t> right18) {
  // One erase of 36 bytes from the left area; it clears the right block too only while that area
  // starts 18 bytes after the left one.
  eraseFlash(kLeftStickParamsArea, 2 * kStickParamsBlock);
  writeFlash(kLeftStickParamsArea, left18.first(std::min(left18.size(), kStickParamsBlock)));
  writeFlash(kRightStickParamsArea, right18.first(std::min(right18.size(), kStickParamsBlock)));
}

void VirtualJoyCon::eraseCalibration() {
  eraseFlash(kFactoryImuArea, kImuBlock);
  eraseFlash(kFactoryStickArea, 2 * kStickBlock);
  eraseFlash(kUserStickArea, 2 * (kMarker.size() + kStickBlock));
  eraseFlash(kUserImuArea, kMarker.size() + kImuBlock);
}

// The two sides store the same six values in different orders: left is maximum, centre, minimum;
// right is centre, minimum, maximum. Swapping the functions would give plausible bytes with the
// wrong meaning.
std::array<uint8_t, 9> VirtualJoyCon::leftStickBlock(const StickCal& c) {
  return pack12({c.xMaxAbove, c.yMaxAbove, c.xCenter, c.yCenter, c.xMinBelow, c.yMinBelow});
}

std::array<uint8_t, 9> VirtualJoyCon::rightStickBlock(const StickCal& c) {
  return pack12({c.xCenter, c.yCenter, c.xMinBelow, c.yMinBelow, c.xMaxAbove, c.yMaxAbove});
}

// Four groups of three little-endian 16-bit values, six bytes a group: the y value of gyroSens,
// group 3, lands at 3 * 6 + 2 = 20.
std::array<uint8_t, 24> VirtualJoyCon::imuBlock(const ImuCal& c) {
  std::array<uint8_t, 24> out{};
  const std::array<const ImuCal::Axes*, 4> groups{&c.accOrigin, &c.accSens, &c.gyroOrigin,
                                                  &c.gyroSens};
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t i = 0; i < 3; ++i) putInt16(out, g * 6 + i * 2, counts((*groups[g])[i]));
  }
  return out;
}

std::vector<ReceivedReport> VirtualJoyCon::subcommands() const {
  std::vector<ReceivedReport> out;
  std::copy_if(received_.begin(), received_.end(), std::back_inserter(out),
               [](const ReceivedReport& r) { return r.isSubcommand(); });
  return out;
}

// Checks isSubcommand as well as the id, because other reports give id 0 and would match a search
// for 0.
std::vector<ReceivedReport> VirtualJoyCon::subcommands(uint8_t id) const {
  std::vector<ReceivedReport> out;
  std::copy_if(received_.begin(), received_.end(), std::back_inserter(out),
               [id](const ReceivedReport& r) { return r.isSubcommand() && r.subcommand() == id; });
  return out;
}

}  // namespace quorvel::test
