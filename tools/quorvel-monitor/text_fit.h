#pragma once

#include <string>
#include <string_view>

namespace quorvel::monitor {

// `text` (UTF-8) cut to at most `columns` terminal columns between two characters, each as
// wide as the C library's wcwidth says (East Asian wide characters and most emoji count two,
// combining marks none). Control characters and the bidirectional controls (a datagram may
// hold any) become one "?" each, so that a line of text can never move the cursor, change the
// terminal's state or reorder what it shows; bytes that are not UTF-8 become "?" too.
std::string fitToWidth(std::string_view text, int columns);

}  // namespace quorvel::monitor
