#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "channel/event_sink.h"

namespace quorvel {

// The controllers' events, one builder per type: each writes the keys its row of
// docs/schema/event.schema.json lists, and no other code spells them ("joy_gyro" also has its
// byte-for-byte fast path, gyro_line.h, checked against this builder). `side` is a side's raw
// value ("L", "R", "P"); values come rounded as they are to be written.

// {"t":"joy_conn","side","id","name","connected"}
Json joyConnEvent(std::string_view side, std::string_view id, std::string_view name,
                  bool connected);
// {"t":"joy","side","id","b","lx","ly","rx","ry","bat","chg"}; sticks in the order lx, ly, rx, ry.
Json joyEvent(std::string_view side, std::string_view id, uint32_t buttons,
              const std::array<double, 4>& sticks, int battery, bool charging);
// {"t":"joy_motion","side","id","resting"}
Json joyMotionEvent(std::string_view side, std::string_view id, bool resting);
// {"t":"joy_gyro","side","id","yaw","pitch"}
Json joyGyroEvent(std::string_view side, std::string_view id, double yaw, double pitch);

}  // namespace quorvel
