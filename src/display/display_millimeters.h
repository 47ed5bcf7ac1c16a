#pragma once

#include <cstdint>
#include <vector>

#include "channel/event_sink.h"
#include "display/display_query.h"

namespace quorvel {

// Answers with one "display_mm" event: the display's physical size next to its size in
// pixels. Display 0 means the main display, and the event names the one measured.
void displayMillimeters(DisplayQuery& displays, EventSink& events, int64_t id, uint32_t display);

// Answers with one "display_list" event: every display with its identifier (what "display_mm"
// takes), its name, whether it is the main one, its place and its sizes.
void displayList(DisplayQuery& displays, EventSink& events, int64_t id);

// The events' builders, with the keys their rows of docs/schema/event.schema.json list:
// {"t":"display_mm","id","display","w","h","ptw","pth","builtin"}
Json displayMmEvent(int64_t id, uint32_t display, const DisplayQuery::Geometry& geometry);
// {"t":"display_list","id","displays":[{"display","name","main","x","y","w","h","ptw","pth",
// "builtin"}]}
Json displayListEvent(int64_t id, const std::vector<DisplayQuery::Entry>& displays);

}  // namespace quorvel
