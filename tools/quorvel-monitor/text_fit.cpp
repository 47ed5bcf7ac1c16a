#include "text_fit.h"

#include <array>
#include <cstdint>
#include <utility>

namespace quorvel::monitor {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Code point ranges shown two columns wide: Hangul Jamo, CJK (radicals to Yi), Hangul
// syllables, CJK compatibility ideographs and forms, fullwidth forms, emoji, and the CJK
// ideographs beyond the basic plane.
constexpr std::array<std::pair<char32_t, char32_t>, 9> kWideRanges{{
    {0x1100, 0x115F},
    {0x2E80, 0xA4CF},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F},
    {0x20000, 0x3FFFD},
}};

int widthOf(char32_t code) {
  for (const auto& [first, last] : kWideRanges)
    if (code >= first && code <= last) return 2;
  return 1;
}

bool isControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

// The code point at `at` and its length in bytes; kInvalid and 1 for a byte that starts no
// well-formed sequence.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t lowest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, lowest = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  if (at + length > text.size()) return {kInvalid, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {kInvalid, 1};
    code = (code << 6) | (next & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {kInvalid, 1};
  return {code, length};
}

}  // namespace

std::string fitToWidth(std::string_view text, int columns) {
  std::string out;
  int used = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [code, length] = decode(text, at);
    const bool shown = code != kInvalid && !isControl(code);
    const int width = shown ? widthOf(code) : 1;
    if (used + width > columns) break;
    if (shown)
      out.append(text.substr(at, length));
    else
      out += '?';
    used += width;
    at += length;
  }
  return out;
}

}  // namespace quorvel::monitor
