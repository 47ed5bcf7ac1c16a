#pragma once

#include <cstdint>

#include "channel/event_sink.h"
#include "display/display_query.h"

namespace quorvel {

// Answers with one "display_mm" event: the display's physical size next to its size in
// pixels. Display 0 means the main display, and the event names the one measured.
void displayMillimeters(DisplayQuery& displays, EventSink& events, int64_t id, uint32_t display);

// The event's one builder, with the keys its row of docs/schema/event.schema.json lists:
// {"t":"display_mm","id","display","w","h","ptw","pth","builtin"}
Json displayMmEvent(int64_t id, uint32_t display, const DisplayQuery::Geometry& geometry);

}  // namespace quorvel
