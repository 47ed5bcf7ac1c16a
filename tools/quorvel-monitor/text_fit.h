#pragma once

#include <string>
#include <string_view>

namespace quorvel::monitor {

// `text` (UTF-8) cut to at most `columns` terminal columns between two characters, East Asian
// wide characters counting two. Control characters (a datagram may hold any) become one "?"
// each, so that a line of text can never move the cursor or change the terminal's state;
// bytes that are not UTF-8 become "?" too.
std::string fitToWidth(std::string_view text, int columns);

}  // namespace quorvel::monitor
