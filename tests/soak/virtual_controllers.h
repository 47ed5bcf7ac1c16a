#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "joycon/joy_side.h"
#include "loop/asio_loop.h"
#include "virtual_joycon/virtual_joycon.h"

namespace quorvel::soak {

// Controllers for the soak: the shared firmware model, each on its own connection to the
// bridge's virtual HID socket, all on one loop thread of their own. They stream full reports
// with motion at the controller's rate once the bridge has set them up.
class VirtualControllers {
 public:
  struct Setup {
    JoySide side = JoySide::right;
    std::string serial;
    test::MotionPose pose;
  };
  // What one controller has been through, at the time of snapshot().
  struct State {
    std::string serial;
    JoySide side = JoySide::right;
    uint64_t rumbleReports = 0;
    uint64_t subcommandReports = 0;
    uint8_t lights = 0;
    std::vector<uint8_t> homeLight;
    bool rumbleQuiet = true;  // the last rumble frame received is the quiet one
    // Its buttons, from the first press on: every value it reported, in order.
    std::vector<uint32_t> buttonsShown;
    bool streaming = false;  // full reports with motion
    bool gone = false;       // the bridge closed the connection
  };

  explicit VirtualControllers(std::string socketPath);
  ~VirtualControllers();
  VirtualControllers(const VirtualControllers&) = delete;
  VirtualControllers& operator=(const VirtualControllers&) = delete;

  // False when the bridge's socket cannot be reached.
  bool connect(const Setup& setup);
  // Until every controller streams full reports with motion; false at the deadline.
  bool waitStreaming(std::chrono::milliseconds timeout);
  // Each controller presses or releases buttons every `period`, the controllers staggered.
  void startButtonChanges(double period);
  void stopButtonChanges();
  std::vector<State> snapshot();

 private:
  struct Controller;
  template <typename Result, typename Work>
  Result onLoop(Work work);

  std::string socketPath_;
  AsioLoop loop_;
  std::vector<std::unique_ptr<Controller>> controllers_;  // touched on the loop only
};

}  // namespace quorvel::soak
