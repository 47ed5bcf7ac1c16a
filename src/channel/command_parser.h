#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

#include "channel/command.h"

namespace quorvel {

// Turns command lines into commands: the terminator (LF or CR LF) already removed, bad UTF-8
// replaced by U+FFFD, then parsed; anything but a JSON object is dropped. One parser serves
// every line of one thread and keeps its buffers, so a line is parsed without allocating.
class CommandParser {
 public:
  // Fills `into` (emptied first) and says whether the line was a command at all.
  bool parse(std::string_view line, Command& into);

 private:
  bool parseValid(std::string_view text, Command& into);
  static void addField(std::string_view key, simdjson::dom::element value, Command& into);

  simdjson::dom::parser parser_;
  std::string padded_;
};

// One line with a parser of its own, for tests and tools; the reader keeps one parser.
std::optional<Command> parseCommandLine(std::string_view line);

}  // namespace quorvel
