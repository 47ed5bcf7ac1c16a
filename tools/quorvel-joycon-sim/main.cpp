// quorvel-joycon-sim: a virtual Joy-Con or Pro Controller on the bridge's virtual HID socket.
// It runs the controller model of the tests (flash with calibration, subcommand replies, full
// reports every 15 ms with motion from a pose), takes simple commands on stdin and prints one
// JSON line per thing the bridge sends it.
#include <cmath>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "joycon/calibration.h"
#include "joycon/protocol.h"
#include "loop/asio_loop.h"
#include "platform/linux/hid/hid_report_channel.h"
#include "platform/linux/hid/vhid_connect.h"
#include "platform/linux/process/process.h"
#include "sim_console.h"
#include "sim_options.h"
#include "sim_report_log.h"
#include "virtual_joycon/virtual_joycon.h"

namespace {

using namespace quorvel;
using nlohmann::json;

constexpr int kUsageError = 2;
constexpr int kConnectError = 1;
constexpr int kFailed = 1;  // anything else that ends the simulator early

void printLine(const json& line) { platform::writeStdout(line.dump() + "\n"); }

json description(const sim::Options& options) {
  json hello{{"vendor", joycon::kNintendoVendorId},
             {"product", options.product.value_or(sim::productOf(options.side))},
             {"name", options.name}};
  if (options.serial) hello["serial"] = *options.serial;
  if (options.location) hello["location"] = *options.location;
  if (options.bus == HidBus::usb) hello["bus"] = "usb";
  return hello;
}

double roundedMs(double seconds) { return std::round(seconds * 10000) / 10; }

int runSimulator(int argc, char** argv) {
  const auto parsed = sim::parseOptions(argc, argv);
  if (std::holds_alternative<sim::ShowHelp>(parsed)) {
    platform::writeStdout(sim::kUsage);
    return 0;
  }
  if (std::holds_alternative<sim::ShowVersion>(parsed)) {
    platform::writeStdout(std::string("quorvel-joycon-sim ") + QUORVEL_VERSION + "\n");
    return 0;
  }
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    std::cerr << "quorvel-joycon-sim: " << *problem << "\n"
              << sim::kUsageLine << "Try 'quorvel-joycon-sim --help' for more information.\n";
    return kUsageError;
  }
  const auto& options = std::get<sim::Options>(parsed);
  platform::ignoreBrokenPipe();

  const int fd = platform::connectVirtualHidDevice(options.socketPath, description(options).dump());
  if (fd < 0) {
    std::cerr << "quorvel-joycon-sim: cannot reach the bridge at " << options.socketPath << ": "
              << std::strerror(-fd) << "\n";
    return kConnectError;
  }

  AsioLoop loop;
  const double startedAt = loop.now();
  test::VirtualJoyCon controller(loop, options.side, options.bus);
  StickCal stickCal;
  if (options.stickCenter) {
    stickCal.xCenter = options.stickCenter->first;
    stickCal.yCenter = options.stickCenter->second;
    controller.setFactoryStickCal(test::VirtualJoyCon::leftStickBlock(stickCal),
                                  test::VirtualJoyCon::rightStickBlock(stickCal));
  }
  for (const auto& drop : options.dropOnce) {
    controller.dropOnce(drop[0], std::vector<uint8_t>(drop.begin() + 1, drop.end()));
  }
  for (const uint8_t command : options.usbIgnored) controller.ignoreUsbCommand(command);
  controller.setNeedsNoUsbHandshake(options.usbNoHandshake);
  if (options.usbOnlyLapse) controller.leaveUsbOnlyAfter(*options.usbOnlyLapse);
  sim::SimConsole console(controller, stickCal);

  const auto leave = [] {
    printLine({{"t", "disconnected"}});
    platform::exitNow(0);
  };
  platform::HidReportChannel bridge(loop, fd, leave);
  bridge.onInputReport([&](std::span<const uint8_t> report) {
    for (const auto& line : sim::describeOutputReport(report, roundedMs(loop.now() - startedAt)))
      printLine(line);
    controller.receiveOutputReport(report);
    controller.clearReceived();  // the log above is the record; keep memory flat
  });
  controller.onInputReport(
      [&](std::span<const uint8_t> report) { bridge.writeOutputReport(report); });
  controller.startStreaming();
  printLine({{"t", "connected"}});

  // Blocking reads of stdin on their own thread; each line is handled on the loop. The thread
  // is never joined: leaving ends the process.
  std::thread([&loop, &console, leave] {
    std::string line;
    while (std::getline(std::cin, line)) {
      loop.post([&console, leave, line] {
        const auto outcome = console.run(line);
        if (std::holds_alternative<sim::SimConsole::Disconnect>(outcome)) leave();
        if (std::holds_alternative<sim::SimConsole::Help>(outcome)) std::cerr << sim::kUsage;
        if (const auto* problem = std::get_if<std::string>(&outcome)) std::cerr << *problem << "\n";
      });
    }
    loop.post(leave);
  }).detach();

  loop.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return runSimulator(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "quorvel-joycon-sim: " << error.what() << "\n";
    return kFailed;
  }
}
