#pragma once

#include <array>
#include <cstdint>

#include "joycon/joy_side.h"
#include "joycon/protocol.h"

namespace quorvel {

// Which sticks a controller has.
struct StickSet {
  bool left = false;
  bool right = false;
};

// How a controller's motion sensor axes turn into the standard frame in which all controllers
// agree (device_motion.cpp): standard axis i is sign[i] times sensor axis from[i].
struct AxisMap {
  std::array<uint8_t, 3> from{};
  std::array<int8_t, 3> sign{};

  std::array<double, 3> toStandard(const std::array<double, 3>& sensor) const {
    return {sign[0] * sensor[from[0]], sign[1] * sensor[from[1]], sign[2] * sensor[from[2]]};
  }
};

// One kind of controller, everything the bridge needs to know of it: a product is one row of
// the table in controller_traits.cpp, and the code asks the row what the controller can do
// instead of asking which one it is.
struct ControllerTraits {
  uint16_t productId = 0;
  // Its letter: the "side" of its events and what commands select it by.
  JoySide letter = JoySide::pro;
  int playerIndex = 0;  // which player light its start-up lights
  // Takes the commands addressed to a letter that no connected controller has.
  bool standsIn = false;
  joycon::ControllerType reportedType = joycon::ControllerType::unknown;  // in its device info
  // What it can do; the device info may tell this more exactly than the product id
  // (withReportedType).
  StickSet sticks;
  bool hasHomeLight = false;
  AxisMap motionAxes;
};

// The row of a product; nullptr for a product this bridge does not drive.
const ControllerTraits* traitsOfProduct(uint16_t productId);

// `traits` with the capabilities of what the device info says the controller is: those of the
// row reporting `type`, or, for a type of no row (third-party pads among them), the same ones
// without the HOME light, as SDL's switch driver treats them: they have none, and setting it may
// shut them off. Its letter, player light and stand-in rule stay those of the product.
ControllerTraits withReportedType(const ControllerTraits& traits, joycon::ControllerType type);

// The row reporting `type`; nullptr for a type of no row.
const ControllerTraits* traitsOfReportedType(joycon::ControllerType type);

}  // namespace quorvel
