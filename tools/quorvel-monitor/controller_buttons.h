#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The buttons of each kind of controller as bits of the "joy" event's "b".
namespace quorvel::monitor {

struct ButtonBit {
  std::string_view name;
  uint32_t mask;
};

// The buttons a controller of `side` ("L", "R", "P") has, in the order the panel shows them;
// nothing for a side the protocol does not name.
std::span<const ButtonBit> buttonsOf(std::string_view side);

}  // namespace quorvel::monitor
