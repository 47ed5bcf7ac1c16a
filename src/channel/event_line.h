#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "channel/event_sink.h"

namespace quorvel {

// The compact JSON text of one event followed by one line feed, or nothing when the event
// cannot be written as JSON (a NaN or infinite number anywhere in it). Strings that are not
// valid UTF-8 are written with U+FFFD in place of the bad bytes, so a line is always UTF-8.
std::optional<std::string> eventLine(const Json& event);

// Appends valid UTF-8 text as a JSON string, quotes included, with the very bytes eventLine
// gives it: for sources that write their own lines, which cannot afford the general writer.
void appendJsonString(std::string& line, std::string_view validUtf8);

// Appends a finite number exactly as eventLine writes it: the shortest digits the writer finds
// that read back to it, with a fraction or an exponent ("0.25", "100.0", "1e-05"), so it reads
// back as a number with a fraction, never as an integer. Allocates nothing beyond the line.
void appendJsonNumber(std::string& line, double finite);

}  // namespace quorvel
