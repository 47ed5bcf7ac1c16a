#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel/event_sink.h"

namespace quorvel {

// What reading one command's arguments found, for strict mode: the keys its row asked for and,
// in plain English, each value it could not use as given.
struct ArgumentAudit {
  std::vector<std::string> keysRead;
  std::vector<std::string> problems;

  bool wasRead(std::string_view key) const;
  void note(std::string problem);  // once per text
};

// One command object, flat: each key with its value as far as an argument can use it (a string,
// a number, a boolean, a list of lists of numbers; anything else only counts as present). It
// owns its bytes, and clear() keeps its buffers, so a reused command parses a line without
// allocating. Arguments are read by kind: a wrong kind, a null or a missing key all give the
// default, silently. Booleans are not numbers and numbers are not booleans. Of two equal keys
// the later one counts.
class Command {
 public:
  Command() = default;
  // The command a parsed JSON value stands for; anything but an object gives an empty one.
  explicit Command(const Json& value);

  bool empty() const { return fields_.empty(); }

  // The command's "id": an integer argument with default 0.
  int64_t id() const { return integer("id").value_or(0); }

  std::optional<std::string_view> text(const char* key) const;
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
    constexpr auto kHighest = static_cast<int64_t>(std::min<uint64_t>(
        std::numeric_limits<Unsigned>::max(), std::numeric_limits<int64_t>::max()));
    const int64_t kept = std::clamp<int64_t>(*value, 0, kHighest);
    if (kept != *value) noteClamped(key, *value, kept);
    return static_cast<Unsigned>(kept);
  }
  template <typename Unsigned>
  Unsigned clampedInteger(const char* key, Unsigned fallback) const {
    return clampedInteger<Unsigned>(key).value_or(fallback);
  }

  // Strict mode: a string argument that is there but none of `allowed` is noted as a likely
  // mistake. It reads nothing: the row still reads the value as ever.
  void expectOneOf(const char* key, std::initializer_list<std::string_view> allowed) const;

  // Strict mode: while an audit is set, every argument read is noted in it, with what was wrong
  // with its value. The dispatcher sets one around a row and takes it away after.
  void setAudit(ArgumentAudit* audit) const { audit_ = audit; }
  // The value under `key` in words ("null", "the number 7", "the string \"x\""), for a message;
  // none when the key is absent.
  std::optional<std::string> valueText(const char* key) const;
  // Every key, in the order of the line (a repeated key each time).
  std::vector<std::string_view> keys() const;

  // The same keys with the same usable values (the later of two equal keys counting).
  bool operator==(const Command& other) const;

  // Building, for the parsers. A value of no usable kind (an object, an array of another
  // shape) is added with addOther.
  void clear();
  void addString(std::string_view key, std::string_view value);
  void addInteger(std::string_view key, int64_t value);
  void addUnsigned(std::string_view key, uint64_t value);
  void addDouble(std::string_view key, double value);
  void addBoolean(std::string_view key, bool value);
  void addNull(std::string_view key);
  void addOther(std::string_view key);
  // A list of lists of numbers: begin it, then add each list's numbers and close each list.
  void beginLists(std::string_view key);
  void addListNumber(double value) { numbers_.push_back(value); }
  void endList();

 private:
  enum class Kind : uint8_t {
    null,
    boolean,
    integer,
    unsignedInteger,
    floating,
    string,
    lists,
    other
  };
  struct Field {
    uint32_t keyAt = 0, keyLength = 0;
    Kind kind = Kind::null;
    bool flag = false;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    double floating = 0;
    uint32_t at = 0, length = 0;  // a string's bytes in chars_, or the lists in listEnds_
  };

  Field& add(std::string_view key, Kind kind);
  std::string_view keyOf(const Field& field) const;
  std::string_view textOf(const Field& field) const;
  const Field* find(std::string_view key) const;
  static std::optional<int64_t> wholeNumber(const Field* field);
  std::vector<std::vector<double>> listsOf(const Field& field) const;
  bool sameValue(const Field& mine, const Command& other, const Field& theirs) const;
  // Strict mode: `key` was read as `wanted`; a value there that it could not use is noted.
  void noteRead(const char* key, const Field* field, bool used, std::string_view wanted) const;
  void noteClamped(const char* key, int64_t given, int64_t kept) const;
  std::string describe(const Field& field) const;

  std::string chars_;
  std::vector<Field> fields_;
  std::vector<uint32_t> listEnds_;  // where each list ends in numbers_
  std::vector<double> numbers_;
  mutable ArgumentAudit* audit_ = nullptr;
};

}  // namespace quorvel
