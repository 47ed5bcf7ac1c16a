/*
 * Routes three commands to the receiver, whose methods post their work to its loop. The handlers
 * capture references, so receiver and dispatcher must outlive every call to them.
 */
#include "truedepth/truedepth_commands.h"

namespace quorvel {

void addTrueDepthCommands(Dispatcher& dispatcher, TrueDepthReceiver& receiver) {
  dispatcher.add("td_start", [&receiver](const Command& command) {
    // A missing port or name is left for the receiver to default.
    receiver.start(command.clampedInteger<uint16_t>("port"), command.optionalString("name"));
  });
  dispatcher.add("td_stop", [&receiver](const Command&) { receiver.stop(); });
  dispatcher.add("td_send", [&receiver, &dispatcher](const Command& command) {
    auto ep = command.optionalString("ep");
    auto text = command.optionalString("d");
    if (ep && text) {
      receiver.send(std::move(*ep), std::move(*text));
    } else if (dispatcher.wanted()) {
      dispatcher.warn("\"ep\" and \"d\" must both be strings; nothing was sent");
    }
  });
}

}  // namespace quorvel
