#include "channel/event_line.h"

#include <cmath>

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

// Room for any double the JSON writer prints, as its own buffer has.
constexpr std::size_t kNumberChars = 64;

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

// The general writer's own routine for a number's digits and layout (not part of its stable
// interface, which offers none without a JSON value): the same bytes, and no allocation.
void appendJsonNumber(std::string& line, double finite) {
  char text[kNumberChars];
  const char* end = nlohmann::detail::to_chars(text, text + sizeof text, finite);
  line.append(text, static_cast<std::size_t>(end - text));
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
