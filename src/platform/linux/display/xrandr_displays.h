#pragma once

#include "display/display_query.h"

namespace quorvel::platform {

// Displays as RandR 1.5 monitors of the X display named by DISPLAY, opened afresh for every
// query. A monitor is identified by the RandR id of its first output, or by its name's atom
// when it has none; the main display is the primary monitor, else the first. Without an X
// display (or RandR 1.5) there is no display: identifier 0 and all-zero geometry.
class XrandrDisplays final : public DisplayQuery {
 public:
  XrandrDisplays();
  uint32_t mainDisplay() override;
  Geometry geometry(uint32_t display) override;
};

}  // namespace quorvel::platform
