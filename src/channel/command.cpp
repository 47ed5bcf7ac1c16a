/*
 * Stores the top-level fields of one command in flat buffers and answers lookups by key and kind.
 * Key and string bytes share chars_, list numbers sit in numbers_, and a Field holds positions
 * into these rather than pointers, so it stays right when a buffer grows. The add functions
 * append; a read goes through find, checks the kind and, while an audit is set, reports through
 * noteRead before it returns a value or nothing. Comparison and valueText call find directly, so
 * they leave no trace in the audit.
 */
#include "channel/command.h"

#include <cmath>

#include "channel/diagnostics.h"

namespace quorvel {
namespace {

// 2^63 is exactly representable; every whole double below it fits in int64_t.
constexpr double kTwoTo63 = 9223372036854775808.0;
// A command that held a line longer than this gives its buffers back when it is reused.
constexpr std::size_t kKeptChars = std::size_t{64} * 1024;

// The caller passes an array. An empty one passes and becomes a field with no lists, and [[]]
// becomes one empty list; [[1],2] fails because 2 is not an array.
bool isNumberLists(const Json& value) {
  return std::all_of(value.begin(), value.end(), [](const Json& inner) {
    return inner.is_array() && std::all_of(inner.begin(), inner.end(),
                                           [](const Json& item) { return item.is_number(); });
  });
}

}  // namespace

bool ArgumentAudit::wasRead(std::string_view key) const {
  return std::find(keysRead.begin(), keysRead.end(), key) != keysRead.end();
}

// Duplicates are found by comparing the whole text, so an argument clamped twice in the same way
// is reported once.
void ArgumentAudit::note(std::string problem) {
  if (std::find(problems.begin(), problems.end(), problem) == problems.end())
    problems.push_back(std::move(problem));
}

Command::Command(const Json& value) {
  if (!value.is_object()) return;
  for (const auto& [key, item] : value.items()) {
    switch (item.type()) {
      case Json::value_t::string:
        addString(key, item.get_ref<const std::string&>());
        break;
      case Json::value_t::boolean:
        addBoolean(key, item.get<bool>());
        break;
      case Json::value_t::null:
        addNull(key);
        break;
      case Json::value_t::number_integer:
        addInteger(key, item.get<int64_t>());
        break;
      // The JSON library gives a non-negative literal such as 70 this type. Whatever fits the
      // signed range is stored as an integer, so that integer() can read it and it compares equal
      // to one added with addInteger. 9223372036854775808 is one too many and stays unsigned:
      // number() reads it, integer() gives nothing.
      case Json::value_t::number_unsigned: {
        const auto raw = item.get<uint64_t>();
        if (raw <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          addInteger(key, static_cast<int64_t>(raw));
        } else {
          addUnsigned(key, raw);
        }
        break;
      }
      case Json::value_t::number_float:
        addDouble(key, item.get<double>());
        break;
      case Json::value_t::array:
        // The whole array is checked before beginLists, since nothing here can take back a field
        // whose lists were half added.
        if (!isNumberLists(item)) {
          addOther(key);
          break;
        }
        beginLists(key);
        for (const auto& inner : item) {
          for (const auto& number : inner) addListNumber(number.get<double>());
          endList();
        }
        break;
      default:
        addOther(key);
        break;
    }
  }
}

void Command::clear() {
  // Swapped, not assigned: a string assigned an empty one keeps its capacity.
  if (chars_.capacity() > kKeptChars) std::string().swap(chars_);
  // Move assignment takes over the empty vector's storage, so the old block is freed. The limit
  // counts elements here: up to 65536 doubles, or 512 KiB, are kept.
  if (numbers_.capacity() > kKeptChars) numbers_ = std::vector<double>();
  if (fields_.capacity() > kKeptChars / sizeof(Field)) fields_ = std::vector<Field>();
  if (listEnds_.capacity() > kKeptChars) listEnds_ = std::vector<uint32_t>();
  chars_.clear();
  fields_.clear();
  listEnds_.clear();
  numbers_.clear();
}

// The returned reference holds only until the next add, which may move fields_. The key's bytes
// are already in chars_ on return.
Command::Field& Command::add(std::string_view key, Kind kind) {
  Field& field = fields_.emplace_back();
  field.keyAt = static_cast<uint32_t>(chars_.size());
  field.keyLength = static_cast<uint32_t>(key.size());
  field.kind = kind;
  chars_.append(key);
  return field;
}

void Command::addString(std::string_view key, std::string_view value) {
  Field& field = add(key, Kind::string);
  // Taken after add has appended the key, so the value starts right behind it. In an empty
  // command, key cmd with value ping gives keyAt 0, keyLength 3, at 3, length 4.
  field.at = static_cast<uint32_t>(chars_.size());
  field.length = static_cast<uint32_t>(value.size());
  chars_.append(value);
}

void Command::addInteger(std::string_view key, int64_t value) {
  add(key, Kind::integer).integer = value;
}

void Command::addUnsigned(std::string_view key, uint64_t value) {
  add(key, Kind::unsignedInteger).unsignedInteger = value;
}

void Command::addDouble(std::string_view key, double value) {
  add(key, Kind::floating).floating = value;
}

void Command::addBoolean(std::string_view key, bool value) { add(key, Kind::boolean).flag = value; }

void Command::addNull(std::string_view key) { add(key, Kind::null); }

void Command::addOther(std::string_view key) { add(key, Kind::other); }

// Here at is an index into listEnds_, and length starts at 0 and grows with each endList. No other
// field may be added until the last list is closed, because endList counts on the newest field.
void Command::beginLists(std::string_view key) {
  Field& field = add(key, Kind::lists);
  field.at = static_cast<uint32_t>(listEnds_.size());
}

void Command::endList() {
  // Only the end is stored; a list begins where the one before it ended. For [[1,2],[3]] in an
  // empty command, numbers_ is 1, 2, 3 and listEnds_ is 2, 3.
  listEnds_.push_back(static_cast<uint32_t>(numbers_.size()));
  ++fields_.back().length;
}

std::string_view Command::keyOf(const Field& field) const {
  return std::string_view(chars_).substr(field.keyAt, field.keyLength);
}

std::string_view Command::textOf(const Field& field) const {
  return std::string_view(chars_).substr(field.at, field.length);
}

const Command::Field* Command::find(std::string_view key) const {
  // Searched from the back, so the later of two equal keys is met first.
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
    if (keyOf(*it) == key) return &*it;
  }
  return nullptr;
}

// The view points into chars_, so it must not be used after clear or a further add; optionalString
// makes a copy that may outlive both.
std::optional<std::string_view> Command::text(const char* key) const {
  const Field* field = find(key);
  const bool usable = field && field->kind == Kind::string;
  if (audit_) noteRead(key, field, usable, "a string");
  if (!usable) return std::nullopt;
  return textOf(*field);
}

std::optional<std::string> Command::optionalString(const char* key) const {
  const auto value = text(key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<int64_t> Command::integer(const char* key) const {
  const Field* field = find(key);
  const auto value = wholeNumber(field);
  if (audit_) noteRead(key, field, value.has_value(), "a whole number");
  return value;
}

std::optional<int64_t> Command::wholeNumber(const Field* field) {
  if (!field) return std::nullopt;
  switch (field->kind) {
    case Kind::integer:
      return field->integer;
    case Kind::floating: {
      const double raw = field->floating;
      if (!std::isfinite(raw) || std::trunc(raw) != raw) return std::nullopt;
      // The cast below is undefined outside the int64_t range, so this test has to come first. The
      // lower bound is allowed, as -2^63 is a valid int64_t; the upper one is not, as the largest
      // is 2^63 - 1.
      if (raw < -kTwoTo63 || raw >= kTwoTo63) return std::nullopt;
      return static_cast<int64_t>(raw);
    }
    default:
      return std::nullopt;  // past the signed range, or not a number
  }
}

std::optional<double> Command::number(const char* key) const {
  const Field* field = find(key);
  const bool usable =
      field && (field->kind == Kind::integer || field->kind == Kind::unsignedInteger ||
                field->kind == Kind::floating);
  if (audit_) noteRead(key, field, usable, "a number");
  if (!usable) return std::nullopt;
  switch (field->kind) {
    case Kind::integer:
      // Integers beyond 2^53 may be rounded to the nearest double.
      return static_cast<double>(field->integer);
    case Kind::unsignedInteger:
      return static_cast<double>(field->unsignedInteger);
    case Kind::floating:
      return field->floating;
    default:
      return std::nullopt;
  }
}

std::optional<bool> Command::boolean(const char* key) const {
  const Field* field = find(key);
  const bool usable = field && field->kind == Kind::boolean;
  if (audit_) noteRead(key, field, usable, "true or false");
  if (!usable) return std::nullopt;
  return field->flag;
}

std::optional<std::vector<std::vector<double>>> Command::numberLists(const char* key) const {
  const Field* field = find(key);
  const bool usable = field && field->kind == Kind::lists;
  if (audit_) noteRead(key, field, usable, "a list of lists of numbers");
  if (!usable) return std::nullopt;
  return listsOf(*field);
}

void Command::expectOneOf(const char* key, std::initializer_list<std::string_view> allowed) const {
  if (!audit_) return;
  const Field* field = find(key);
  // A value of another kind is left to the read itself, whose noteRead reports it.
  if (!field || field->kind != Kind::string) return;
  const auto value = textOf(*field);
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return;
  std::string names;
  for (const auto name : allowed) names += (names.empty() ? "" : ", ") + quotedText(name);
  audit_->note(quotedText(key) + " " + quotedText(value) + " is none of " + names);
}

std::optional<std::string> Command::valueText(const char* key) const {
  const Field* field = find(key);
  if (!field) return std::nullopt;
  return describe(*field);
}

std::vector<std::string_view> Command::keys() const {
  std::vector<std::string_view> all;
  all.reserve(fields_.size());
  for (const Field& field : fields_) all.push_back(keyOf(field));
  return all;
}

// Callers make sure that audit_ is set. Only the first read of a key is judged: a later read of
// the same key as another kind adds nothing.
void Command::noteRead(const char* key, const Field* field, bool used,
                       std::string_view wanted) const {
  if (audit_->wasRead(key)) return;
  // Recorded even when the key is absent, so keysRead tells what was asked for, not what was
  // found.
  audit_->keysRead.emplace_back(key);
  // Absent and null both mean "the default", as the parent may well intend.
  if (used || !field || field->kind == Kind::null) return;
  audit_->note(quotedText(key) + " should be " + std::string(wanted) + ", not " + describe(*field) +
               "; its default is used");
}

// Called only when clamping changed the value: 300 read as a uint8_t is reported with 255 as the
// value used.
void Command::noteClamped(const char* key, int64_t given, int64_t kept) const {
  if (!audit_) return;
  audit_->note(quotedText(key) + " " + std::to_string(given) + " is out of range; " +
               std::to_string(kept) + " is used");
}

std::string Command::describe(const Field& field) const {
  switch (field.kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return field.flag ? "true" : "false";
    case Kind::integer:
      return "the number " + std::to_string(field.integer);
    case Kind::unsignedInteger:
      return "the number " + std::to_string(field.unsignedInteger);
    case Kind::floating:
      // std::to_string would write 0.5 as 0.500000; the JSON form stays short.
      return "the number " + Json(field.floating).dump();
    case Kind::string:
      return "the string " + quotedText(textOf(field));
    case Kind::lists:
      return "a list of lists of numbers";
    default:
      return "an array or object of another shape";
  }
}

std::vector<std::vector<double>> Command::listsOf(const Field& field) const {
  std::vector<std::vector<double>> lists;
  lists.reserve(field.length);
  // The first list starts where the preceding entry of listEnds_ ends, even if that belongs to
  // another field. With ends 2, 3, 5 and at 2, the list covers numbers_ 3 and 4. At 0 there is no
  // preceding entry, and at - 1 would wrap around.
  uint32_t begin = field.at == 0 ? 0 : listEnds_[field.at - 1];
  for (uint32_t i = field.at; i < field.at + field.length; ++i) {
    lists.emplace_back(numbers_.begin() + begin, numbers_.begin() + listEnds_[i]);
    begin = listEnds_[i];
  }
  return lists;
}

bool Command::sameValue(const Field& mine, const Command& other, const Field& theirs) const {
  // Kinds must match exactly, so 70 and 70.0 differ here although integer() gives 70 for both.
  if (mine.kind != theirs.kind) return false;
  switch (mine.kind) {
    case Kind::boolean:
      return mine.flag == theirs.flag;
    case Kind::integer:
      return mine.integer == theirs.integer;
    case Kind::unsignedInteger:
      return mine.unsignedInteger == theirs.unsignedInteger;
    case Kind::floating:
      return mine.floating == theirs.floating;
    case Kind::string:
      return textOf(mine) == other.textOf(theirs);
    case Kind::lists:
      return listsOf(mine) == other.listsOf(theirs);
    // Null and other carry no stored value, so two fields of the same such kind count as equal,
    // whatever the objects or arrays held.
    default:
      return true;
  }
}

bool Command::operator==(const Command& other) const {
  const auto covers = [](const Command& a, const Command& b) {
    for (const Field& field : a.fields_) {
      const Field* theirs = b.find(a.keyOf(field));
      // The key is looked up in its own command too, so that an earlier duplicate is judged by the
      // later value that counts.
      if (!theirs || !a.sameValue(*a.find(a.keyOf(field)), b, *theirs)) return false;
    }
    return true;
  };
  // One direction is not enough: a command with only key a is covered by one with a and b, but not
  // the reverse.
  return covers(*this, other) && covers(other, *this);
}

}  // namespace quorvel
