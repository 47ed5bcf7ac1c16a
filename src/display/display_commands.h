#pragma once

#include "channel/dispatcher.h"
#include "channel/event_sink.h"
#include "display/display_query.h"

namespace quorvel {

// The rows "display_mm" and "display_list".
void addDisplayCommands(Dispatcher& dispatcher, DisplayQuery& displays, EventSink& events);

}  // namespace quorvel
