#pragma once

#include "bridge/dispatcher.h"
#include "bridge/event_sink.h"
#include "truedepth/display_query.h"
#include "truedepth/truedepth_receiver.h"

namespace quorvel {

// The rows "td_start", "td_stop", "td_send" and "display_mm".
void addTrueDepthCommands(Dispatcher& dispatcher, TrueDepthReceiver& receiver,
                          DisplayQuery& displays, EventSink& events);

}  // namespace quorvel
