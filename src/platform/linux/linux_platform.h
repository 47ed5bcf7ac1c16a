#pragma once

// The Linux platform as the entry point sees it: the factory of the subsystems' services, and
// the process's own services (standard streams and the parent's pipe, exit, termination
// signals, the model-check child) it uses itself.
#include "channel/event_sink.h"
#include "loop/event_loop.h"
#include "platform/linux/process/parent_output.h"
#include "platform/linux/process/process.h"
#include "platform/linux/process/termination_signals.h"
#include "platform/linux/speech/model_check.h"
#include "platform/platform_options.h"
#include "platform/platform_services.h"

namespace quorvel::platform {

// hidraw through libudev (and the virtual HID socket when asked), ALSA capture, PocketSphinx
// recognisers checked in a child first, dual-stack UDP, DNS-SD through Avahi, XRandR displays
// and the host's names. Controllers report on `mainLoop`, the advertiser on `receiverLoop`.
PlatformServices makeLinuxServices(const PlatformOptions& options, EventLoop& mainLoop,
                                   EventLoop& receiverLoop);

}  // namespace quorvel::platform
