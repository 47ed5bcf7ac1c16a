/*
 * Plays a set of controllers towards a virtual HID socket, passing reports between a controller
 * model and its channel. One loop thread, started in the constructor, runs the report callbacks
 * and button timers and owns the controllers' state; calls from other threads post work there and
 * wait, so no lock is needed. Controllers must be connected before button changes start, because
 * timers are made just for those already present.
 */
#include "soak/virtual_controllers.h"

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "joycon/protocol.h"
#include "platform/linux/hid/hid_report_channel.h"
#include "platform/linux/hid/vhid_device.h"

namespace quorvel::soak {
namespace {

// By JoySide: a left Joy-Con, a right Joy-Con, a Pro Controller.
constexpr uint16_t kProductIds[] = {0x2006, 0x2007, 0x2009};

// Presses and releases in turn: a face button, then a button with a trigger.
constexpr uint32_t kButtonCycle[] = {1u << 3, 0, (1u << 2) | (1u << 7), 0};
constexpr std::size_t kButtonCycleLength = std::size(kButtonCycle);

constexpr std::chrono::milliseconds kStreamingPoll{20};

// The device's description, the first message on its connection.
std::string descriptionOf(const VirtualControllers::Setup& setup) {
  // The enum value indexes the table, so reordering JoySide would still compile but announce wrong
  // products.
  return nlohmann::json{{"vendor", joycon::kNintendoVendorId},
                        {"product", kProductIds[static_cast<std::size_t>(setup.side)]},
                        {"serial", setup.serial}}
      .dump();
}

}  // namespace

struct VirtualControllers::Controller {
  State state;
  std::unique_ptr<test::VirtualJoyCon> model;
  std::unique_ptr<platform::HidReportChannel> channel;
  std::unique_ptr<EventLoop::Handle> buttonTimer;
  std::size_t nextButtons = 0;
};

// Runs work on the loop thread and blocks until its result is there, which is why callers' lambdas
// may capture locals by reference. The void case is separate because a promise<void> takes no
// value.
template <typename Result, typename Work>
Result VirtualControllers::onLoop(Work work) {
  std::promise<Result> done;
  loop_.post([&] {
    if constexpr (std::is_void_v<Result>) {
      work();
      done.set_value();
    } else {
      done.set_value(work());
    }
  });
  return done.get_future().get();
}

VirtualControllers::VirtualControllers(std::string socketPath)
    : socketPath_(std::move(socketPath)) {
  loop_.runInThread("soak.hid");
}

VirtualControllers::~VirtualControllers() {
  // Cleared while the loop still runs: onLoop needs it to finish the work, and callbacks use these
  // objects on that thread.
  onLoop<void>([this] { controllers_.clear(); });
  loop_.stop();
}

bool VirtualControllers::connect(const Setup& setup) {
  const int fd = platform::connectVirtualHidDevice(socketPath_, descriptionOf(setup));
  if (fd < 0) return false;
  onLoop<void>([&] {
    auto controller = std::make_unique<Controller>();
    // The callbacks keep this pointer. It stays valid when the unique_ptr moves into controllers_,
    // since the object itself does not move.
    auto* self = controller.get();
    self->state.serial = setup.serial;
    self->state.side = setup.side;
    self->model = std::make_unique<test::VirtualJoyCon>(loop_, setup.side);
    self->model->setPose(setup.pose);
    self->channel = std::make_unique<platform::HidReportChannel>(
        loop_, fd, [self] { self->state.gone = true; });
    // Directions are swapped at this end: what the channel delivers as input is the bridge's
    // output to the controller, and the model's input reports leave through writeOutputReport.
    self->channel->onInputReport([self](std::span<const uint8_t> report) {
      self->model->receiveOutputReport(report);
      for (const auto& received : self->model->received()) {
        if (received.isRumbleOnly()) ++self->state.rumbleReports;
        if (received.isSubcommand()) ++self->state.subcommandReports;
      }
      self->model->clearReceived();  // counted; keeps the model's memory flat
    });
    self->model->onInputReport(
        [self](std::span<const uint8_t> report) { self->channel->writeOutputReport(report); });
    // Started after both handlers are in place, so the first report already has a way out.
    self->model->startStreaming();
    controllers_.push_back(std::move(controller));
  });
  return true;
}

bool VirtualControllers::waitStreaming(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    bool all = true;
    for (const auto& state : snapshot()) all = all && state.streaming;
    if (all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kStreamingPoll);
  }
}

void VirtualControllers::startButtonChanges(double period) {
  onLoop<void>([&] {
    // Spreads the changes over one period: with four controllers and a period of 0.4, the first
    // ones come at 0.4, 0.5, 0.6 and 0.7.
    const double stagger = period / static_cast<double>(controllers_.size());
    double first = period;
    for (auto& controller : controllers_) {
      auto* self = controller.get();
      self->buttonTimer = loop_.every(first, period, [self] {
        // Shows 8, 0, 132, 0 and then 8 again. Neighbouring entries differ, so each timer run is a
        // real change and adds one entry to buttonsShown.
        const uint32_t buttons = kButtonCycle[self->nextButtons++ % kButtonCycleLength];
        self->model->setButtons(buttons);
        self->state.buttonsShown.push_back(buttons);
      });
      first += stagger;
    }
  });
}

void VirtualControllers::stopButtonChanges() {
  onLoop<void>([this] {
    for (auto& controller : controllers_) controller->buttonTimer.reset();
  });
}

std::vector<VirtualControllers::State> VirtualControllers::snapshot() {
  // Copies all controllers in one piece of loop work, so no report or button change falls between
  // two of them. Lights, rumble and streaming are read from the model at this moment; the counters
  // come from the stored state.
  return onLoop<std::vector<State>>([this] {
    std::vector<State> states;
    for (const auto& controller : controllers_) {
      State state = controller->state;
      state.lights = controller->model->playerLights();
      state.homeLight = controller->model->homeLight();
      state.rumbleQuiet = controller->model->lastRumble() == quietFrame;
      state.streaming = controller->model->reportMode() == test::VirtualJoyCon::ReportMode::full &&
                        controller->model->imuEnabled();
      states.push_back(std::move(state));
    }
    return states;
  });
}

}  // namespace quorvel::soak
