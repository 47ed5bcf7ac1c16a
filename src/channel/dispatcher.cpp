#include "channel/dispatcher.h"

namespace quorvel {

void Dispatcher::add(std::string name, Row row) { rows_[std::move(name)] = std::move(row); }

void Dispatcher::dispatch(const Command& command) const {
  if (command.empty()) return;
  const auto name = command.text("cmd");
  if (!name) return;
  const auto row = rows_.find(*name);
  if (row == rows_.end()) {
    events_.emit({{"t", "error"}, {"id", command.id()}, {"msg", "未知命令 " + std::string(*name)}});
    return;
  }
  row->second(command);
}

void addControlCommands(Dispatcher& dispatcher, EventSink& events, std::function<void()> quit) {
  dispatcher.add("ping", [&events](const Command& command) {
    // Built key by key: an initializer list costs twice as much, and pings come in floods.
    Json pong = Json::object();
    pong["t"] = "pong";
    pong["id"] = command.id();
    events.emit(pong);
  });
  dispatcher.add("quit", [quit = std::move(quit)](const Command&) { quit(); });
}

}  // namespace quorvel
