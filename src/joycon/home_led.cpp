#include "joycon/home_led.h"

#include <array>

namespace quorvel {
namespace {

// Each byte: two nibbles, high | low, named as the public notes name them. Byte 0: number of
// mini cycles | mini cycle duration; byte 1: start intensity | number of full cycles (0 = for
// ever); then intensities, fades and holds of the mini cycles. "on" and "off" are no mini
// cycles at a steady start intensity; "blink" two cycles of duration 8, "breathe" two of 15.
constexpr std::array<uint8_t, 4> kOn{0x01, 0xF0, 0xF0, 0x00};
constexpr std::array<uint8_t, 5> kBlink{0x28, 0xF0, 0xF0, 0x01, 0x01};
constexpr std::array<uint8_t, 5> kBreathe{0x2F, 0x10, 0xC1, 0x41, 0x42};
constexpr std::array<uint8_t, 4> kDark{0x01, 0x00, 0x00, 0x00};

}  // namespace

std::optional<HomeLight> parseHomeLight(std::string_view name) {
  if (name == "off") return HomeLight::off;
  if (name == "on") return HomeLight::on;
  if (name == "blink") return HomeLight::blink;
  if (name == "breathe") return HomeLight::breathe;
  return std::nullopt;
}

std::span<const uint8_t> homePattern(HomeLight mode) {
  switch (mode) {
    case HomeLight::on:
      return kOn;
    case HomeLight::blink:
      return kBlink;
    case HomeLight::breathe:
      return kBreathe;
    case HomeLight::off:
      break;
  }
  return kDark;
}

}  // namespace quorvel
