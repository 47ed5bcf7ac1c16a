#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bridge/channel/event_sink.h"

namespace quorvel {

// One command object with its arguments read by kind. An argument of the wrong kind, a null or
// a missing key all give the default, silently. Booleans are not numbers and numbers are not
// booleans.
class Command {
 public:
  explicit Command(const Json& object) : object_(object) {}

  // The command's "id": an integer argument with default 0.
  int64_t id() const { return integer("id").value_or(0); }

  std::optional<std::string> optionalString(const char* key) const;
  std::string string(const char* key, const std::string& fallback) const {
    return optionalString(key).value_or(fallback);
  }
  // A JSON number with a whole value in the signed 64-bit range: 70 and 70.0, not 70.5.
  std::optional<int64_t> integer(const char* key) const;
  int64_t integer(const char* key, int64_t fallback) const {
    return integer(key).value_or(fallback);
  }
  std::optional<double> number(const char* key) const;
  double number(const char* key, double fallback) const { return number(key).value_or(fallback); }
  std::optional<bool> boolean(const char* key) const;
  bool boolean(const char* key, bool fallback) const { return boolean(key).value_or(fallback); }
  // An array of arrays of numbers; one misfit anywhere makes the whole argument missing.
  std::optional<std::vector<std::vector<double>>> numberLists(const char* key) const;

  // An integer narrowed to an unsigned type: below 0 gives 0, above the maximum the maximum.
  template <typename Unsigned>
  std::optional<Unsigned> clampedInteger(const char* key) const {
    static_assert(std::is_unsigned_v<Unsigned>);
    const auto value = integer(key);
    if (!value) return std::nullopt;
    constexpr auto top = static_cast<int64_t>(
        std::min<uint64_t>(std::numeric_limits<Unsigned>::max(), std::numeric_limits<int64_t>::max()));
    return static_cast<Unsigned>(std::clamp<int64_t>(*value, 0, top));
  }
  template <typename Unsigned>
  Unsigned clampedInteger(const char* key, Unsigned fallback) const {
    return clampedInteger<Unsigned>(key).value_or(fallback);
  }

 private:
  const Json* find(const char* key) const;
  const Json& object_;
};

}  // namespace quorvel
