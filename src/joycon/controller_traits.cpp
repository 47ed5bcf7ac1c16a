#include "joycon/controller_traits.h"

namespace quorvel {

using namespace joycon;

namespace {

// The left Joy-Con and the Pro Controller share their sensor axes; the right Joy-Con is the left
// one turned half round its long x axis, so its y and z change sign. Standard axis 0 is the one
// pitch turns about; 1 and 2 span the plane yaw is measured in.
constexpr AxisMap kLeftJoyConAxes{.from = {1, 2, 0}, .sign = {-1, 1, -1}};
constexpr AxisMap kRightJoyConAxes{.from = {1, 2, 0}, .sign = {1, -1, -1}};

// The controllers this bridge drives; every other Nintendo product is ignored. The player index
// is fixed per kind, not a count of connected controllers: two right Joy-Cons both light the
// second light.
constexpr ControllerTraits kControllers[] = {
    {.productId = kLeftJoyConProduct,
     .letter = JoySide::left,
     .playerIndex = 0,
     .standsIn = false,
     .reportedType = ControllerType::joyConLeft,
     .sticks = {.left = true},
     .hasHomeLight = false,
     .motionAxes = kLeftJoyConAxes},
    {.productId = kRightJoyConProduct,
     .letter = JoySide::right,
     .playerIndex = 1,
     .standsIn = false,
     .reportedType = ControllerType::joyConRight,
     .sticks = {.right = true},
     .hasHomeLight = true,
     .motionAxes = kRightJoyConAxes},
    {.productId = kProControllerProduct,
     .letter = JoySide::pro,
     .playerIndex = 0,
     .standsIn = true,
     .reportedType = ControllerType::proController,
     .sticks = {.left = true, .right = true},
     .hasHomeLight = true,
     .motionAxes = kLeftJoyConAxes},
};

}  // namespace

const ControllerTraits* traitsOfProduct(uint16_t productId) {
  for (const auto& row : kControllers) {
    if (row.productId == productId) return &row;
  }
  return nullptr;
}

const ControllerTraits* traitsOfReportedType(ControllerType type) {
  for (const auto& row : kControllers) {
    if (row.reportedType == type) return &row;
  }
  return nullptr;
}

ControllerTraits withReportedType(const ControllerTraits& traits, ControllerType type) {
  ControllerTraits refined = traits;
  if (const ControllerTraits* reported = traitsOfReportedType(type)) {
    refined.sticks = reported->sticks;
    refined.hasHomeLight = reported->hasHomeLight;
    refined.motionAxes = reported->motionAxes;
  } else {
    refined.hasHomeLight = false;
  }
  return refined;
}

}  // namespace quorvel
