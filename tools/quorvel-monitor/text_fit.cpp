#include "text_fit.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace quorvel::monitor {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// The Unicode bidirectional controls (Bidi_Control): they take no column but reorder what
// follows, so a peer's text could make a line read otherwise than it is.
constexpr std::array<std::pair<char32_t, char32_t>, 4> kBidiControls{{
    {0x061C, 0x061C},  // Arabic letter mark
    {0x200E, 0x200F},  // left-to-right and right-to-left marks
    {0x202A, 0x202E},  // embeddings, overrides and their pop
    {0x2066, 0x2069},  // isolates and their pop
}};

// C0, DEL and C1: wcwidth counts NUL as a character of no width.
bool isControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

bool isBidiControl(char32_t code) {
  return std::any_of(kBidiControls.begin(), kBidiControls.end(), [code](const auto& range) {
    return code >= range.first && code <= range.second;
  });
}

// The bridge's text is UTF-8 whatever the monitor's own locale says, so widths come from the C
// library's UTF-8 tables; the same tables measure the terminal's characters, so a cut text never
// overruns its place.
class Utf8Widths {
 public:
  Utf8Widths() {
    if (utf8() != nullptr) previous_ = ::uselocale(utf8());
  }
  ~Utf8Widths() {
    if (previous_ != nullptr) ::uselocale(previous_);
  }
  Utf8Widths(const Utf8Widths&) = delete;
  Utf8Widths& operator=(const Utf8Widths&) = delete;

  // Columns of a character shown as it is (0 for a combining mark), or none for one that is
  // not shown: a control, a bidirectional control, anything the C library calls unprintable.
  static std::optional<int> columns(char32_t code) {
    if (code == kInvalid || isControl(code) || isBidiControl(code)) return std::nullopt;
    const int width = ::wcwidth(static_cast<wchar_t>(code));
    if (width < 0) return std::nullopt;
    return width;
  }

 private:
  // Made once and kept for the process: a locale is read-only once made.
  static locale_t utf8() {
    static const locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return made;
  }
  locale_t previous_ = nullptr;
};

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
  const Utf8Widths widths;
  std::string out;
  int used = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [code, length] = decode(text, at);
    const auto shown = Utf8Widths::columns(code);
    const int width = shown.value_or(1);  // a "?" in its place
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
