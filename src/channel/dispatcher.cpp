#include "channel/dispatcher.h"

#include "channel/channel_events.h"
#include "channel/diagnostics.h"

namespace quorvel {
namespace {

constexpr const char* kProblemSeparator = "; ";

class NoWarnings final : public CommandWarnings {
 public:
  bool wanted() const override { return false; }
  void warn(std::string) override {}
  void warnAbout(std::string_view, std::string) override {}
};

}  // namespace

CommandWarnings& noCommandWarnings() {
  static NoWarnings none;
  return none;
}

// Adding a name again replaces its row.
void Dispatcher::add(std::string name, Row row) { rows_[std::move(name)] = std::move(row); }

void Dispatcher::dispatch(const Command& command) {
  const auto name = command.text("cmd");
  if (!name) {
    if (strict_) warnOfNoName(command);
    return;
  }
  const auto row = rows_.find(*name);
  if (row == rows_.end()) {
    events_.emit(errorEvent(command.id(), Notice::unknownCommand, {{"cmd", std::string(*name)}}));
    return;
  }
  if (strict_) {
    runAudited(*name, row->second, command);
  } else {
    row->second(command);
  }
}

void Dispatcher::runAudited(std::string_view name, const Row& row, const Command& command) {
  ArgumentAudit audit;
  // dispatch() read "cmd" before the audit was attached, so it is entered by hand; otherwise it
  // would be reported as unknown.
  audit.keysRead.emplace_back("cmd");
  command.setAudit(&audit);
  command.id();  // every command may carry one
  current_ = &audit;
  row(command);
  // The audit lives in this stack frame, so both pointers to it are cleared before it goes.
  current_ = nullptr;
  command.setAudit(nullptr);
  for (const auto key : command.keys()) {
    if (!audit.wasRead(key)) audit.note("unknown key " + quotedText(key));
  }
  if (audit.problems.empty()) return;
  std::string text;
  for (const auto& problem : audit.problems) {
    if (!text.empty()) text += kProblemSeparator;
    text += problem;
  }
  emitWarning(name, text);
}

// A line that names no command is dropped; in strict mode the parent hears why. Its warning's
// "cmd" is empty, for there is no name to give.
void Dispatcher::warnOfNoName(const Command& command) {
  const auto value = command.valueText("cmd");
  emitWarning("", value ? quotedText("cmd") + " should be a command's name (a string), not " +
                              *value + "; the line is ignored"
                        : "no " + quotedText("cmd") + "; the line is ignored");
}

void Dispatcher::warn(std::string text) {
  // Outside an audited row there is no command to attach the text to, and it is discarded.
  if (current_) current_->note(std::move(text));
}

void Dispatcher::warnAbout(std::string_view cmd, std::string text) {
  // Reads only the constant strict_ and leaves current_ alone, since the call may come from
  // another thread.
  if (strict_) emitWarning(cmd, text);
}

void Dispatcher::emitWarning(std::string_view cmd, const std::string& text) {
  diagnostics().warning("channel", [&] { return std::string(cmd) + ": " + text; });
  events_.emit(warningEvent(cmd, text));
}

void addControlCommands(Dispatcher& dispatcher, EventSink& events, std::function<void()> quit) {
  dispatcher.add("ping", [&events](const Command& command) {
    events.emit(pongEvent(command.id()));
  });
  dispatcher.add("quit", [quit = std::move(quit)](const Command&) { quit(); });
}

}  // namespace quorvel
