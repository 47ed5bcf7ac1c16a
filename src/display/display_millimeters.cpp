/*
 * Each request asks DisplayQuery for its displays, builds one JSON event from the result and emits
 * it with the request's id. A display that isn't found is still answered, with zero sizes.
 */
#include "display/display_millimeters.h"

#include <algorithm>

namespace quorvel {

void displayMillimeters(DisplayQuery& displays, EventSink& events, int64_t id, uint32_t display) {
  const auto all = displays.displays();
  // Copies out the first match, or a default Entry (id 0, zero sizes) when none matches, so the
  // end iterator is not dereferenced.
  const auto named = [&all](auto matches) {
    const auto found = std::find_if(all.begin(), all.end(), matches);
    return found == all.end() ? DisplayQuery::Entry{} : *found;
  };
  // Resolved before the geometry lookup, so the event carries the real id: if the main display is
  // 7, a request for 0 reports 7. With no displays it stays 0.
  if (display == 0) display = named([](const DisplayQuery::Entry& each) { return each.main; }).id;
  const auto geometry =
      named([display](const DisplayQuery::Entry& each) { return each.id == display; }).geometry;
  events.emit(displayMmEvent(id, display, geometry));
}

void displayList(DisplayQuery& displays, EventSink& events, int64_t id) {
  events.emit(displayListEvent(id, displays.displays()));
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

Json displayListEvent(int64_t id, const std::vector<DisplayQuery::Entry>& displays) {
  // Starts as an array so that no displays gives [] rather than null.
  Json listed = Json::array();
  for (const auto& each : displays) {
    listed.push_back({{"display", each.id},
                      {"name", each.name},
                      {"main", each.main},
                      {"x", each.x},
                      {"y", each.y},
                      {"w", each.geometry.widthMm},
                      {"h", each.geometry.heightMm},
                      {"ptw", each.geometry.widthPixels},
                      {"pth", each.geometry.heightPixels},
                      {"builtin", each.geometry.builtin}});
  }
  return {{"t", "display_list"}, {"id", id}, {"displays", std::move(listed)}};
}

}  // namespace quorvel
