#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvel {

// What the HOME light shows.
enum class HomeLight { off, on, blink, breathe };

// The mode a command names: "off", "on", "blink" or "breathe" (exact, case-sensitive); nothing
// for any other name.
std::optional<HomeLight> parseHomeLight(std::string_view name);

// Payload of the HOME-light subcommand for a mode. The bytes are constants that live forever.
std::span<const uint8_t> homePattern(HomeLight mode);

}  // namespace quorvel
