#include "joycon/home_led.h"

#include <array>

namespace quorvel {
namespace {

// Layout of the HOME-light subcommand per the public notes. Each byte: two nibbles. Duration unit |
// mini cycles, start intensity | full cycles (0 = for ever), then intensities, fades and holds of
// the mini cycles.
constexpr std::array<uint8_t, 4> kOn{0x01, 0xF0, 0xF0, 0x00};
constexpr std::array<uint8_t, 5> kBlink{0x28, 0xF0, 0xF0, 0x01, 0x01};
constexpr std::array<uint8_t, 5> kBreathe{0x2F, 0x10, 0xC1, 0x41, 0x42};
constexpr std::array<uint8_t, 4> kDark{0x01, 0x00, 0x00, 0x00};

}  // namespace

std::span<const uint8_t> homePattern(std::string_view mode) {
  if (mode == "breathe") return kBreathe;
  if (mode == "blink") return kBlink;
  if (mode == "on") return kOn;
  return kDark;
}

}  // namespace quorvel
