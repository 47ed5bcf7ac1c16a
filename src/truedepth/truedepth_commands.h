#pragma once

#include "channel/dispatcher.h"
#include "truedepth/truedepth_receiver.h"

namespace quorvel {

// The rows "td_start", "td_stop" and "td_send".
void addTrueDepthCommands(Dispatcher& dispatcher, TrueDepthReceiver& receiver);

}  // namespace quorvel
