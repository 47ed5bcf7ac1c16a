#include "channel/diagnostics.h"
#include "joycon/controller_names.h"
#include "joycon/home_led.h"
#include "joycon/joycon_device.h"

namespace quorvel {

using namespace joycon;

namespace {

std::string hex2(uint8_t byte) { return hexBytes(std::span(&byte, 1)); }

}  // namespace

JoyConDevice::JoyConDevice(EventLoop& loop, EventSink& events, std::unique_ptr<HidDevice> device,
                           const ControllerTraits& traits, const HidDeviceInfo& info)
    : loop_(loop),
      events_(events),
      device_(std::move(device)),
      traits_(traits),
      id_(controllerId(info)),
      name_(controllerName(info)),
      log_(controllerLog().about(name_ + " " + id_)),
      output_(loop, *device_, log_),
      usb_(loop, *device_, log_, info.bus,
           [this] {
             usbWatch_.readyAt = loop_.now();
             output_.release();
             initialize();
           }),
      lastReport_(loop.now()) {
  motion_.imuRetryAt = loop.now();
  // A calibration read given up after its retries leaves that area as it is (the defaults).
  // A device info given up leaves the product id to say what the controller is.
  output_.onUnanswered([this](Subcommand lost, std::span<const uint8_t> payload) {
    if (lost == Subcommand::spiFlashRead && payload.size() >= 2) {
      calibrationIn(static_cast<uint32_t>(payload[0] | (payload[1] << 8)));
    }
    if (lost == Subcommand::requestDeviceInfo && infoPending_) {
      infoPending_ = false;
      queueStartUp();
    }
  });
  // Nothing but the handshake may reach a USB controller before the handshake is done.
  if (!usb_.done()) output_.hold();
}

JoyConDevice::~JoyConDevice() {
  // Nothing may reach a half-destroyed object: input and timers go before any other field.
  device_->onInputReport(nullptr);
  watchdog_.reset();
  usbWatch_.silenceCheck.reset();
  restores_.pending.clear();
}

void JoyConDevice::start() {
  QUORVEL_ON_LOOP(loop_);
  device_->onInputReport([this](std::span<const uint8_t> report) {
    if (!report.empty()) handleReport(report[0], report);
  });
  if (!usb_.done()) {
    usb_.start();  // the start-up sequence follows it
  } else {
    initialize();
  }
  watchdog_ = loop_.every(kWatchdogSeconds, kWatchdogSeconds, [this] { onWatchdog(); });
  if (usb_.onUsb()) {
    usbWatch_.silenceCheck =
        loop_.every(kUsbSilenceSeconds, kUsbSilenceSeconds, [this] { onUsbSilenceCheck(); });
  }
}

void JoyConDevice::initialize() {
  output_.beginRound();
  infoPending_ = true;
  if (!output_.queued(Subcommand::requestDeviceInfo, {})) {
    output_.queueSubcommand(Subcommand::requestDeviceInfo, {});
  }
}

void JoyConDevice::handleDeviceInfo(std::span<const uint8_t> reply) {
  if (reply.size() >= kDeviceInfoLength) {
    const auto type = static_cast<ControllerType>(reply[kDeviceInfoTypeByte]);
    traits_ = withReportedType(traits_, type);
    const ControllerTraits* reported = traitsOfReportedType(type);
    log_.info([&] {
      return "device info: firmware " + hex2(reply[kDeviceInfoFirmwareBytes]) + "." +
             hex2(reply[kDeviceInfoFirmwareBytes + 1]) + ", type 0x" + hex2(wireByte(type)) +
             " (drives as " + std::string(rawValue((reported ? *reported : traits_).letter)) +
             (hasHomeLight() ? ", HOME light" : ", no HOME light") + "), MAC " +
             hexBytes(reply.subspan(kDeviceInfoMacBytes, kMacLength));
    });
  }
  // Answered, whatever it holds: the rest of the round goes on once.
  if (!infoPending_) return;
  infoPending_ = false;
  queueStartUp();
}

void JoyConDevice::queueStartUp() {
  const uint8_t lights[] = {playerLightBits(traits_.playerIndex)};
  log_.info([&] {
    return "start-up sequence (full reports, calibration, player light 0x" + hexBytes(lights) +
           ", vibration, motion sensor)";
  });
  const uint8_t enable[] = {kEnable};
  requestFullMode();  // unless simple reports have asked already
  // Factory areas before user areas, so a valid user calibration wins.
  output_.queueSubcommand(Subcommand::spiFlashRead,
                          spiRead(kFactoryStickCalAddress, kFactoryStickCalLength));
  output_.queueSubcommand(Subcommand::spiFlashRead,
                          spiRead(kUserStickCalAddress, kUserStickCalLength));
  output_.queueSubcommand(Subcommand::spiFlashRead,
                          spiRead(kLeftStickParamsAddress, kStickParamsLength));
  output_.queueSubcommand(Subcommand::spiFlashRead,
                          spiRead(kRightStickParamsAddress, kStickParamsLength));
  output_.queueSubcommand(Subcommand::setPlayerLights, lights);
  output_.queueSubcommand(Subcommand::enableVibration, enable);
  output_.queueSubcommand(Subcommand::enableImu, enable);
  output_.queueSubcommand(Subcommand::spiFlashRead,
                          spiRead(kFactoryImuCalAddress, kFactoryImuCalLength));
  output_.queueSubcommand(Subcommand::spiFlashRead, spiRead(kUserImuCalAddress, kUserImuCalLength));
  if (hasHomeLight()) output_.queueSubcommand(Subcommand::setHomeLight, homePattern(homeMode_));
}

void JoyConDevice::onWatchdog() {
  // The handshake runs once per device and always ends; until then it has the link.
  if (!usb_.done()) return;
  // A controller that went quiet (or fell back to simple mode) is brought up again.
  if (!elapsedBeyond(loop_.now() - lastReport_, kWatchdogSeconds)) return;
  log_.info("no report for 3 s");
  usb_.resendForceUsb();
  initialize();
  // A USB pad that has sent nothing a whole round after its handshake will not come up by
  // itself: said once, by name. It is still tried every round.
  if (usb_.onUsb() && !everReported_ && !usbWatch_.deadNoticeGiven &&
      elapsedBeyond(loop_.now() - usbWatch_.readyAt, kWatchdogSeconds)) {
    usbWatch_.deadNoticeGiven = true;
    log_.warning("no input report since its USB handshake");
    events_.notify(Notice::controllerSilent, {{"name", name_}});
  }
}

// A USB pad that stops reporting may have timed out of USB-only mode (it then waits for
// Bluetooth): "USB only" again, once per silence, long before the watchdog's full restart.
void JoyConDevice::onUsbSilenceCheck() {
  if (!everReported_ || usbWatch_.forceUsbResent || !usb_.speaksUsb()) return;
  if (!elapsedAtLeast(loop_.now() - lastReport_, kUsbSilenceSeconds)) return;
  usbWatch_.forceUsbResent = true;
  usb_.resendForceUsb();
}

std::array<uint8_t, kFlashReadPayloadLength> JoyConDevice::spiRead(uint32_t address,
                                                                   uint8_t length) {
  return {static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>((address >> 8) & 0xFF), 0x00,
          0x00, length};
}

uint8_t JoyConDevice::playerLightBits(int playerIndex) {
  const int light = playerIndex % 4;  // takes the sign of the index
  return light < 0 ? 0x00 : static_cast<uint8_t>(1 << light);
}

void JoyConDevice::shutdown() {
  QUORVEL_ON_LOOP(loop_);
  output_.clear();  // the final report below is quiet
  usb_.cancel();
  if (!usb_.done()) return;  // a controller short of its handshake takes no report
  if (!hasHomeLight()) {
    output_.sendRumble(quietFrame);
  } else {
    output_.sendSubcommand(Subcommand::setHomeLight, homePattern(HomeLight::off), quietFrame);
  }
}

}  // namespace quorvel
