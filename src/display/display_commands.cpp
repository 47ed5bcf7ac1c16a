/*
 * Binds two command names to the display answers; the handlers capture the query and the sink by
 * reference, so both must outlive every call to them.
 */
#include "display/display_commands.h"

#include "display/display_millimeters.h"

namespace quorvel {

void addDisplayCommands(Dispatcher& dispatcher, DisplayQuery& displays, EventSink& events) {
  dispatcher.add("display_mm", [&displays, &events](const Command& command) {
    displayMillimeters(displays, events, command.id(),
                       command.clampedInteger<uint32_t>("display", 0));
  });
  dispatcher.add("display_list", [&displays, &events](const Command& command) {
    displayList(displays, events, command.id());
  });
}

}  // namespace quorvel
