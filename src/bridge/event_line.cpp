/*
 * Turns one event into a line of text: a recursive walk first refuses values JSON cannot hold,
 * then the event is dumped.
 */
#include "bridge/event_line.h"

#include <cmath>

namespace quorvel {
namespace {

bool expressible(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      // The dump would write NaN or infinity as null, silently changing the event.
      return std::isfinite(value.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
      for (const auto& item : value) {
        if (!expressible(item)) return false;
      }
      return true;
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::optional<std::string> eventLine(const Json& event) {
  if (!expressible(event)) return std::nullopt;
  std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Line feeds inside strings are escaped by the dump, so this is the only raw one.
  line.push_back('\n');
  return line;
}

}  // namespace quorvel
