#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The text with every byte that is not part of a well-formed UTF-8 sequence (stray
// continuation bytes, truncated or overlong sequences, surrogates, values past U+10FFFF)
// replaced by U+FFFD, one replacement per maximal ill-formed subsequence.
std::string sanitizeUtf8(std::string_view text);

bool isValidUtf8(std::string_view text);

}  // namespace quorvel
