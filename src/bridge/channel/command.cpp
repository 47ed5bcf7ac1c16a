/*
 * Reads a command's arguments straight from the JSON object it was built on, converting at each
 * call and storing nothing. The readers look the key up with find, check the JSON type and give
 * nullopt for both a missing key and a wrong kind, so a caller cannot tell the two apart. The
 * object is held by reference and must outlive the Command.
 */
#include "bridge/channel/command.h"

#include <cmath>

namespace quorvel {
namespace {

// 2^63 is exactly representable; every whole double below it fits in int64_t.
constexpr double kTwoTo63 = 9223372036854775808.0;

std::optional<int64_t> wholeNumber(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    case Json::value_t::number_unsigned: {
      const auto raw = value.get<uint64_t>();
      // The JSON parser stores non-negative integers as unsigned, so a plain 70 comes through
      // here. From 2^63 up the cast below would turn the value negative.
      if (raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(raw);
    }
    case Json::value_t::number_float: {
      const double raw = value.get<double>();
      if (!std::isfinite(raw) || std::trunc(raw) != raw) return std::nullopt;
      // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does. Casting a
      // double outside that range is undefined behavior.
      if (raw < -kTwoTo63 || raw >= kTwoTo63) return std::nullopt;
      return static_cast<int64_t>(raw);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

const Json* Command::find(const char* key) const {
  const auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::optional<std::string> Command::optionalString(const char* key) const {
  const Json* value = find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<int64_t> Command::integer(const char* key) const {
  const Json* value = find(key);
  if (!value) return std::nullopt;
  return wholeNumber(*value);
}

std::optional<double> Command::number(const char* key) const {
  const Json* value = find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<bool> Command::boolean(const char* key) const {
  const Json* value = find(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::vector<std::vector<double>>> Command::numberLists(const char* key) const {
  const Json* value = find(key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::vector<double>> lists;
  lists.reserve(value->size());
  for (const auto& inner : *value) {
    if (!inner.is_array()) return std::nullopt;
    std::vector<double>& numbers = lists.emplace_back();
    numbers.reserve(inner.size());
    for (const auto& item : inner) {
      if (!item.is_number()) return std::nullopt;
      numbers.push_back(item.get<double>());
    }
  }
  return lists;
}

}  // namespace quorvel
