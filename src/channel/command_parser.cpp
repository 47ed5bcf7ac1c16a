#include "channel/command_parser.h"

#include "channel/utf8.h"

namespace quorvel {
namespace {

// No command nests deeper than 3 (an object holding a list of lists); a line nested past this
// is dropped before any parser builds a level for each bracket.
constexpr int kMaxNesting = 128;
// After a line longer than this (bytes) the parser gives its buffers back.
constexpr std::size_t kKeptLineBytes = std::size_t{64} * 1024;

// Whether arrays and objects nest deeper than kMaxNesting outside string literals, or a NUL
// byte stands outside them: JSON has no such token, yet one of the parsers takes it for the
// end of its input and would handle what came before it (and hide what came after it). Exact
// for valid JSON; invalid JSON is dropped by the parser anyway.
bool refusedBeforeParsing(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == '\0') {
      return true;
    }
  }
  return false;
}

bool isNumber(simdjson::dom::element value) {
  const auto type = value.type();
  return type == simdjson::dom::element_type::INT64 ||
         type == simdjson::dom::element_type::UINT64 || type == simdjson::dom::element_type::DOUBLE;
}

bool isNumberLists(simdjson::dom::array lists) {
  for (simdjson::dom::element inner : lists) {
    simdjson::dom::array numbers;
    if (inner.get_array().get(numbers) != simdjson::SUCCESS) return false;
    for (simdjson::dom::element item : numbers) {
      if (!isNumber(item)) return false;
    }
  }
  return true;
}

}  // namespace

bool CommandParser::parse(std::string_view line, Command& into) {
  into.clear();
  if (line.empty() || refusedBeforeParsing(line)) return false;
  // Nearly every line is valid already and is parsed as it is; only a broken one is copied.
  const bool parsed =
      isValidUtf8(line) ? parseValid(line, into) : parseValid(sanitizeUtf8(line), into);
  if (line.size() > kKeptLineBytes) {
    parser_ = simdjson::dom::parser();
    std::string().swap(padded_);  // assigning an empty string would keep the capacity
  }
  return parsed;
}

bool CommandParser::parseValid(std::string_view text, Command& into) {
  padded_.assign(text);
  padded_.resize(text.size() + simdjson::SIMDJSON_PADDING);
  simdjson::dom::element root;
  if (parser_.parse(padded_.data(), text.size(), false).get(root) != simdjson::SUCCESS) {
    // This parser refuses some JSON the protocol takes (numbers past 64 bits, a leading byte
    // order mark); the general one decides every line it refuses.
    const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return false;  // also covers discarded (broken) input
    into = Command(value);
    return true;
  }
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return false;
  for (const auto field : object) addField(field.key, field.value, into);
  return true;
}

void CommandParser::addField(std::string_view key, simdjson::dom::element value, Command& into) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::STRING:
      into.addString(key, value.get_string().value_unsafe());
      break;
    case element_type::INT64:
      into.addInteger(key, value.get_int64().value_unsafe());
      break;
    case element_type::UINT64:
      into.addUnsigned(key, value.get_uint64().value_unsafe());
      break;
    case element_type::DOUBLE:
      into.addDouble(key, value.get_double().value_unsafe());
      break;
    case element_type::BOOL:
      into.addBoolean(key, value.get_bool().value_unsafe());
      break;
    case element_type::NULL_VALUE:
      into.addNull(key);
      break;
    case element_type::ARRAY: {
      simdjson::dom::array lists;
      if (value.get_array().get(lists) != simdjson::SUCCESS || !isNumberLists(lists)) {
        into.addOther(key);
        break;
      }
      into.beginLists(key);
      for (simdjson::dom::element inner : lists) {
        simdjson::dom::array numbers;
        if (inner.get_array().get(numbers) != simdjson::SUCCESS) break;  // checked above
        for (simdjson::dom::element item : numbers) {
          double number = 0;
          if (item.get_double().get(number) == simdjson::SUCCESS) into.addListNumber(number);
        }
        into.endList();
      }
      break;
    }
    default:
      into.addOther(key);
      break;
  }
}

std::optional<Command> parseCommandLine(std::string_view line) {
  CommandParser parser;
  Command command;
  if (!parser.parse(line, command)) return std::nullopt;
  return command;
}

}  // namespace quorvel
