#include "display/display_millimeters.h"

namespace quorvel {

void displayMillimeters(DisplayQuery& displays, EventSink& events, int64_t id, uint32_t display) {
  if (display == 0) display = displays.mainDisplay();
  events.emit(displayMmEvent(id, display, displays.geometry(display)));
}

Json displayMmEvent(int64_t id, uint32_t display, const DisplayQuery::Geometry& geometry) {
  return {{"t", "display_mm"},
          {"id", id},
          {"display", display},
          {"w", geometry.widthMm},
          {"h", geometry.heightMm},
          {"ptw", geometry.widthPixels},
          {"pth", geometry.heightPixels},
          {"builtin", geometry.builtin}};
}

}  // namespace quorvel
