#pragma once

#include <memory>

#include "joycon/hid.h"
#include "loop/event_loop.h"

namespace quorvel::platform {

// Where the bridge finds controllers: the hidraw nodes, and also the virtual HID socket when
// QUORVEL_BRIDGE_VHID names a path. Both report on `loop`.
std::unique_ptr<HidDiscovery> makeHidDiscovery(EventLoop& loop);

}  // namespace quorvel::platform
