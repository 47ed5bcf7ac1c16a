#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "hid/hid.h"
#include "joycon/protocol.h"
#include "loop/event_loop.h"

namespace quorvel::bench {

// A loop whose clock and output timer are moved by hand, so a measurement sees the device and
// not a loop. Only the output schedule's timer can fire: the one armed less than a second
// ahead, for the next tick that sends (the watchdog and the locate restores are seconds away).
class HandLoop final : public EventLoop {
 public:
  struct HandTimer final : Handle {
    explicit HandTimer(HandLoop& owner) : loop(owner) {}
    ~HandTimer() override { cancel(); }
    void cancel() override {
      if (loop.tick == this) loop.tick = nullptr;
    }
    HandLoop& loop;
    Task task;
  };
  void post(Task) override {}
  std::unique_ptr<Handle> after(double seconds, Task task) override {
    auto timer = std::make_unique<HandTimer>(*this);
    timer->task = std::move(task);
    if (seconds < 1) {
      tick = timer.get();
      tickAt = clock + seconds;
    }
    return timer;
  }
  std::unique_ptr<Handle> every(double, double, Task) override {
    return std::make_unique<HandTimer>(*this);
  }
  std::unique_ptr<Handle> watchReadable(int, Task) override { return nullptr; }
  double now() const override { return clock; }
  bool onLoopThread() const override { return true; }  // one thread drives it

  // Moves the clock to the output timer's due time and fires it.
  void fireTick() {
    if (!tick) return;
    clock = std::max(clock, tickAt);
    Task task = tick->task;  // the tick replaces its own timer
    task();
  }
  // Fires output ticks until nothing is left to send (the start-up sequence, say).
  void drainOutput() {
    while (tick) fireTick();
  }

  HandTimer* tick = nullptr;
  double tickAt = 0;
  double clock = 1000;
};

// A device that swallows output reports and hands its input handler to the caller.
class NullHid final : public HidDevice {
 public:
  void onInputReport(ReportHandler h) override { handler = std::move(h); }
  void writeOutputReport(std::span<const uint8_t> report) override { bytes += report.size(); }
  ReportHandler handler;
  std::size_t bytes = 0;
};

using FullReport = std::array<uint8_t, joycon::kFullReportLength>;

// A full report of a controller lying flat with centred sticks; `gyro` is the raw reading of
// every motion sample (zero: still; otherwise it turns). Acceleration: 1 g along z.
inline FullReport fullReport(std::array<int16_t, 3> gyro = {0, 0, 0}) {
  constexpr int16_t kOneG = 4096;
  FullReport r{};
  r[0] = joycon::wireByte(joycon::InputReport::fullControllerState);
  r[2] = 0x8E;
  r[6] = 0x00, r[7] = 0x08, r[8] = 0x80;    // left stick centred
  r[9] = 0x00, r[10] = 0x08, r[11] = 0x80;  // right stick centred
  const auto put = [&r](std::size_t at, int16_t value) {
    r[at] = static_cast<uint8_t>(value & 0xFF);
    r[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
  };
  for (std::size_t s = 0; s < joycon::kMotionSamples; ++s) {
    const std::size_t at = joycon::kMotionSampleOffset + s * joycon::kMotionSampleLength;
    put(at + 4, kOneG);
    for (std::size_t i = 0; i < 3; ++i) put(at + 6 + 2 * i, gyro[i]);
  }
  return r;
}

// A right Joy-Con as discovery describes it, under `name` and `serial`.
inline HidDeviceInfo rightJoyCon(std::string name, std::string serial) {
  HidDeviceInfo info;
  info.vendorId = joycon::kNintendoVendorId;
  info.productId = joycon::kRightJoyConProduct;
  info.product = std::move(name);
  info.serial = std::move(serial);
  return info;
}

}  // namespace quorvel::bench
