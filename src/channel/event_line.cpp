#include "channel/event_line.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvel {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr unsigned char kFirstPrintable = 0x20;

// What JSON requires escaped; everything else, DEL and multi-byte UTF-8 included, is copied.
bool needsEscape(unsigned char byte) {
  return byte == '"' || byte == '\\' || byte < kFirstPrintable;
}

// The escapes nlohmann::json writes: JSON's short form where it has one, else \u00xx in lower
// case.
char shortEscape(unsigned char byte) {
  switch (byte) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    default:
      return 0;
  }
}

void appendEscape(std::string& line, unsigned char byte) {
  line += '\\';
  if (const char letter = shortEscape(byte)) {
    line += letter;
    return;
  }
  line += "u00";
  line += kHexDigits[byte >> 4];
  line += kHexDigits[byte & 0x0f];
}

// Where a number's digits are written out in full rather than with an exponent: a decimal
// point after position n of its digits, -4 < n <= 15, as the general writer does.
constexpr int kLowestPlainPoint = -3;
constexpr int kHighestPlainPoint = 15;
constexpr std::size_t kNumberChars = 32;  // "-d.dddddddddddddddde-308" and room to spare

void appendExponent(std::string& line, int exponent) {
  line += exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) line += '0';  // at least two digits
  char digits[4];
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  line.append(digits, end);
}

bool expressible(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
      for (const auto& item : value) {
        if (!expressible(item)) return false;
      }
      return true;
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::optional<std::string> eventLine(const Json& event) {
  if (!expressible(event)) return std::nullopt;
  std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

void appendJsonNumber(std::string& line, double finite) {
  if (std::signbit(finite)) line += '-';
  finite = std::fabs(finite);
  if (finite == 0) {
    line += "0.0";
    return;
  }
  // The shortest digits that read back to the value, as d.ddde±x.
  char text[kNumberChars];
  const auto end =
      std::to_chars(text, text + sizeof text, finite, std::chars_format::scientific).ptr;
  const std::string_view scientific(text, static_cast<std::size_t>(end - text));
  const auto e = scientific.find('e');
  char digits[kNumberChars];
  int count = 0;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits[count++] = c;
  }
  int exponent = 0;
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'),
                  scientific.data() + scientific.size(), exponent);
  const std::string_view all(digits, static_cast<std::size_t>(count));
  const int point = exponent + 1;  // the decimal point stands after this many digits
  if (count <= point && point <= kHighestPlainPoint) {
    line.append(all);
    line.append(static_cast<std::size_t>(point - count), '0');
    line += ".0";
  } else if (0 < point && point <= kHighestPlainPoint) {
    line.append(all.substr(0, static_cast<std::size_t>(point)));
    line += '.';
    line.append(all.substr(static_cast<std::size_t>(point)));
  } else if (kLowestPlainPoint <= point && point <= 0) {
    line += "0.";
    line.append(static_cast<std::size_t>(-point), '0');
    line.append(all);
  } else {
    line += all[0];
    if (count > 1) {
      line += '.';
      line.append(all.substr(1));
    }
    line += 'e';
    appendExponent(line, exponent);
  }
}

// Runs between escapes are copied whole: the text is known to be UTF-8, so no byte needs
// decoding.
void appendJsonString(std::string& line, std::string_view validUtf8) {
  line += '"';
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < validUtf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(validUtf8[i]);
    if (!needsEscape(byte)) continue;
    line.append(validUtf8.substr(runStart, i - runStart));
    appendEscape(line, byte);
    runStart = i + 1;
  }
  line.append(validUtf8.substr(runStart));
  line += '"';
}

}  // namespace quorvel
