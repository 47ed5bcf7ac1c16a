#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "channel/command.h"
#include "channel/command_warnings.h"
#include "channel/event_sink.h"

namespace quorvel {

// The command table: each row reads its arguments from the Command and calls one operation.
// Runs on the main loop, one command at a time, in the order the lines arrived.
// In strict mode it watches each row read its arguments, and a command that was accepted but is
// most likely a mistake (a key no row knows, a value of the wrong kind or out of range, or what
// a subsystem warns of while the row runs) gets one "warning" event after its row, listing all:
//   {"t":"warning","cmd":"rumble","msg":"\"amp\" should be a number, not the string \"0.6\"; ..."}
class Dispatcher final : public CommandWarnings {
 public:
  using Row = std::function<void(const Command& command)>;

  explicit Dispatcher(EventSink& events, bool strict = false) : events_(events), strict_(strict) {}

  // Adds the row for one command name (compared exactly, case-sensitively).
  void add(std::string name, Row row);
  // Handles one command: a known name runs its row, an unknown one answers "error", and a
  // command without a string "cmd" is dropped (silently but in strict mode).
  void dispatch(const Command& command);
  void dispatch(const Json& object) { dispatch(Command(object)); }

  bool wanted() const override { return strict_; }
  void warn(std::string text) override;
  void warnAbout(std::string_view cmd, std::string text) override;

 private:
  void runAudited(std::string_view name, const Row& row, const Command& command);
  void warnOfNoName(const Command& command);
  void emitWarning(std::string_view cmd, const std::string& text);

  EventSink& events_;
  const bool strict_;
  ArgumentAudit* current_ = nullptr;  // the command whose row runs, in strict mode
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
