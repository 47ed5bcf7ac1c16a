#include "channel/diagnostics.h"
#include "joycon/home_led.h"
#include "joycon/joycon_device.h"

namespace quorvel {

using namespace joycon;

JoyConDevice::JoyConDevice(EventLoop& loop, EventSink& events, std::unique_ptr<HidDevice> device,
                           JoySide side, std::string id, std::string name, int playerIndex,
                           HidBus bus)
    : loop_(loop),
      events_(events),
      device_(std::move(device)),
      side_(side),
      id_(std::move(id)),
      name_(std::move(name)),
      playerIndex_(playerIndex),
      bus_(bus),
      lastReport_(loop.now()),
      imuRetryAt_(loop.now()) {
  frames_.reserve(kMaxSequenceFrames);
}

JoyConDevice::~JoyConDevice() {
  // Nothing may reach a half-destroyed object: input and timers go before any other field.
  device_->onInputReport(nullptr);
  outTimer_.reset();
  watchdog_.reset();
  usbTimeout_.reset();
  restores_.clear();
}

void JoyConDevice::start() {
  QUORVEL_ON_LOOP(loop_);
  device_->onInputReport([this](std::span<const uint8_t> report) {
    if (!report.empty()) handleReport(report[0], report);
  });
  if (bus_ == HidBus::usb) {
    startUsbHandshake();  // the start-up sequence follows it
  } else {
    initialize();
  }
  watchdog_ = loop_.every(kWatchdogSeconds, kWatchdogSeconds, [this] { onWatchdog(); });
}

void JoyConDevice::initialize() {
  const uint8_t fullMode[] = {kFullReportMode};
  const uint8_t lights[] = {playerLightBits(playerIndex_)};
  diagnostics().info("joycon", [&] {
    return label() + ": start-up sequence (full reports, calibration, player light 0x" +
           hexBytes(lights) + ", vibration, motion sensor)";
  });
  const uint8_t enable[] = {kEnable};
  queueSubcommand(kSetReportMode, fullMode);
  // Factory areas before user areas, so a valid user calibration wins.
  queueSubcommand(kFlashRead, spiRead(kFactoryStickCalAddress, kFactoryStickCalLength));
  queueSubcommand(kFlashRead, spiRead(kUserStickCalAddress, kUserStickCalLength));
  queueSubcommand(kSetPlayerLights, lights);
  queueSubcommand(kEnableVibration, enable);
  queueSubcommand(kEnableImu, enable);
  queueSubcommand(kFlashRead, spiRead(kFactoryImuCalAddress, kFactoryImuCalLength));
  queueSubcommand(kFlashRead, spiRead(kUserImuCalAddress, kUserImuCalLength));
  if (side_ != JoySide::left) queueSubcommand(kSetHomeLight, homePattern(homeMode_));
}

void JoyConDevice::onWatchdog() {
  // A USB handshake that was given up (no reply after the retry) starts over.
  if (!usbReady()) {
    if (!usbTimeout_) startUsbHandshake();
    return;
  }
  // A controller that went quiet (or fell back to simple mode) is brought up again.
  if (elapsedBeyond(loop_.now() - lastReport_, kWatchdogSeconds)) {
    diagnostics().info("joycon", [&] { return label() + ": no report for 3 s"; });
    initialize();
  }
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
  outTimer_.reset();
  frames_.clear();
  nextFrame_ = 0;
  framesPrio_ = 0;
  rumbling_ = false;  // the final report below is quiet
  commandQueue_.clear();
  usbTimeout_.reset();
  if (!usbReady()) return;  // a controller short of its handshake takes no report
  if (side_ == JoySide::left) {
    sendRumble(quietFrame);
  } else {
    sendSubcommand(kSetHomeLight, homePattern("off"), quietFrame);
  }
}

}  // namespace quorvel
