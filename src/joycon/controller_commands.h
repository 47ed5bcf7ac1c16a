#pragma once

#include "channel/dispatcher.h"
#include "joycon/joycon_manager.h"

namespace quorvel {

// The controller rows: "joy_list", "rumble", "rumble_seq", "lights", "home_led", "joy_find",
// "imu_stream". Each reads its arguments with their defaults and calls one operation of the
// manager; none writes a reply.
void addControllerCommands(Dispatcher& dispatcher, JoyConManager& joycons);

}  // namespace quorvel
