#include "bridge/channel/command_reader.h"

#include <thread>
#include <vector>

#include "bridge/channel/utf8.h"
#include "loop/thread_name.h"

namespace quorvel {
namespace {

// No command nests deeper than 3 (an object holding a list of lists), yet every level costs the
// parser a container of some 80 bytes: a 10 MB line of brackets would take most of a gigabyte.
constexpr int kMaxNesting = 128;

// Whether arrays and objects nest deeper than kMaxNesting outside string literals. Exact for
// valid JSON; invalid JSON is dropped by the parser anyway.
bool nestsTooDeep(std::string_view text) {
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
    }
  }
  return false;
}

}  // namespace

std::optional<Json> parseCommandLine(std::string_view line) {
  if (line.empty() || nestsTooDeep(line)) return std::nullopt;
  // Nearly every line is valid already and is parsed in place; only a broken one is copied.
  Json value = isValidUtf8(line)
                   ? Json::parse(line, nullptr, /*allow_exceptions=*/false)
                   : Json::parse(sanitizeUtf8(line), nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;  // also covers discarded (broken) input
  return value;
}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
      partial_.append(bytes);
      return;
    }
    if (partial_.empty()) {
      deliver(bytes.substr(0, newline));
    } else {
      partial_.append(bytes.substr(0, newline));
      deliver(partial_);
      partial_.clear();
    }
    bytes.remove_prefix(newline + 1);
  }
}

void LineSplitter::finish() {
  if (partial_.empty()) return;
  std::string last;
  last.swap(partial_);
  deliver(last);
}

void LineSplitter::deliver(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  onLine_(line);
}

void startCommandReader(ReadSome readSome, OnCommand onCommand, OnEnd onEnd) {
  std::thread([readSome = std::move(readSome), onCommand = std::move(onCommand),
               onEnd = std::move(onEnd)] {
    nameThisThread("quorvel.stdin");
    LineSplitter splitter([&](std::string_view line) {
      if (auto command = parseCommandLine(line)) onCommand(std::move(*command));
    });
    std::vector<char> buffer(64 * 1024);
    while (std::size_t count = readSome(buffer.data(), buffer.size())) {
      splitter.feed(std::string_view(buffer.data(), count));
    }
    splitter.finish();
    onEnd();
  }).detach();
}

}  // namespace quorvel
