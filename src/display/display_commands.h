#pragma once

#include "channel/dispatcher.h"
#include "channel/event_sink.h"
#include "display/display_query.h"

namespace quorvel {

// The row "display_mm".
void addDisplayCommands(Dispatcher& dispatcher, DisplayQuery& displays, EventSink& events);

}  // namespace quorvel
