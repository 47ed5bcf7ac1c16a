#pragma once

#include <memory>
#include <optional>
#include <string>

#include "hid/hid.h"
#include "loop/event_loop.h"

namespace quorvel::platform {

// Where the bridge finds controllers: the hidraw nodes, and also the virtual HID socket at
// `virtualPath` when there is one. Both report on `loop`.
std::unique_ptr<HidDiscovery> makeHidDiscovery(EventLoop& loop,
                                               const std::optional<std::string>& virtualPath);

}  // namespace quorvel::platform
