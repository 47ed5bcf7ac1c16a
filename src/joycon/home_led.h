#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel {

// Payload of the HOME-light subcommand for a mode name: "on", "blink", "breathe" (exact,
// case-sensitive); any other name is dark. The bytes are constants that live forever.
std::span<const uint8_t> homePattern(std::string_view mode);

}  // namespace quorvel
