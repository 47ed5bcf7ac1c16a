#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::fuzz {

// Whether text is well-formed UTF-8, decided by decoding each code point and checking it
// against the shortest form, the surrogates and U+10FFFF: another way than the product's
// byte ranges, so the two can check each other.
inline bool referenceUtf8(std::string_view text) {
  static constexpr uint32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    std::size_t more;
    uint32_t point;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      more = 1, point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2, point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3, point = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    if (point < kShortest[more] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

}  // namespace quorvel::fuzz
