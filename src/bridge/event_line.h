#pragma once

#include <optional>
#include <string>

#include "bridge/event_sink.h"

namespace quorvel {

// The compact JSON text of one event followed by one line feed, or nothing when the event
// cannot be written as JSON (a NaN or infinite number anywhere in it). Strings that are not
// valid UTF-8 are written with U+FFFD in place of the bad bytes, so a line is always UTF-8.
std::optional<std::string> eventLine(const Json& event);

}  // namespace quorvel
