#pragma once

#include <string>
#include <variant>

#include "joycon/calibration.h"
#include "virtual_joycon/virtual_joycon.h"

namespace quorvel::sim {

// The simulator's stdin commands, applied to its controller model.
class SimConsole {
 public:
  struct Done {};        // the line was carried out
  struct Disconnect {};  // leave the bridge
  struct Help {};
  using Outcome = std::variant<Done, Disconnect, Help, std::string /* what was wrong */>;

  // `stickCal` maps stick deflections from -1..1 to raw readings, as the controller's
  // calibration says.
  SimConsole(test::VirtualJoyCon& controller, const StickCal& stickCal)
      : controller_(controller), stickCal_(stickCal) {}

  Outcome run(const std::string& line);

 private:
  test::VirtualJoyCon& controller_;
  StickCal stickCal_;
  uint32_t buttons_ = 0;
};

}  // namespace quorvel::sim
