#pragma once

#include <optional>
#include <string_view>

namespace quorvel {

// The letter a controller goes by: the "side" of every controller event and the selector of
// every controller command. What the controller is and can do is its ControllerTraits row.
enum class JoySide { left, right, pro };

// "L", "R" or "P".
constexpr std::string_view rawValue(JoySide side) {
  switch (side) {
    case JoySide::left:
      return "L";
    case JoySide::right:
      return "R";
    case JoySide::pro:
      return "P";
  }
  return "P";
}

// Exactly "L", "R" or "P" (case-sensitive); anything else names no side.
constexpr std::optional<JoySide> joySideFromRawValue(std::string_view letter) {
  if (letter == "L") return JoySide::left;
  if (letter == "R") return JoySide::right;
  if (letter == "P") return JoySide::pro;
  return std::nullopt;
}

}  // namespace quorvel
