#include "joycon/controller_events.h"

namespace quorvel {
namespace {

// Filled key by key: a braced list of pairs builds each pair as an array first and copies it,
// and "joy" events come with every report that changes something.
Json controllerEvent(const char* type, std::string_view side, std::string_view id) {
  Json event;
  event["t"] = type;
  event["side"] = side;
  event["id"] = id;
  return event;
}

}  // namespace

Json joyConnEvent(std::string_view side, std::string_view id, std::string_view name,
                  bool connected) {
  Json event = controllerEvent("joy_conn", side, id);
  event["name"] = name;
  event["connected"] = connected;
  return event;
}

Json joyEvent(std::string_view side, std::string_view id, uint32_t buttons,
              const std::array<double, 4>& sticks, int battery, bool charging) {
  Json event = controllerEvent("joy", side, id);
  event["b"] = buttons;
  event["lx"] = sticks[0];
  event["ly"] = sticks[1];
  event["rx"] = sticks[2];
  event["ry"] = sticks[3];
  event["bat"] = battery;
  event["chg"] = charging;
  return event;
}

Json joyMotionEvent(std::string_view side, std::string_view id, bool resting) {
  Json event = controllerEvent("joy_motion", side, id);
  event["resting"] = resting;
  return event;
}

Json joyGyroEvent(std::string_view side, std::string_view id, double yaw, double pitch) {
  Json event = controllerEvent("joy_gyro", side, id);
  event["yaw"] = yaw;
  event["pitch"] = pitch;
  return event;
}

}  // namespace quorvel
