#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "channel/command.h"
#include "channel/event_sink.h"

namespace quorvel {

// The command table: each row reads its arguments from the Command and calls one operation.
// Runs on the main loop, one command at a time, in the order the lines arrived.
class Dispatcher {
 public:
  using Row = std::function<void(const Command& command)>;

  explicit Dispatcher(EventSink& events) : events_(events) {}

  // Adds the row for one command name (compared exactly, case-sensitively).
  void add(std::string name, Row row);
  // Handles one command: a known name runs its row, an unknown one answers "error", and a
  // command without a string "cmd" is dropped silently.
  void dispatch(const Command& command) const;
  void dispatch(const Json& object) const { dispatch(Command(object)); }

 private:
  EventSink& events_;
  // Looked up by the command's own bytes, without a copy.
  struct NameHash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  std::unordered_map<std::string, Row, NameHash, std::equal_to<>> rows_;
};

// The control channel's own rows: "ping" answers "pong"; "quit" runs `quit`, which does not
// return.
void addControlCommands(Dispatcher& dispatcher, EventSink& events, std::function<void()> quit);

}  // namespace quorvel
