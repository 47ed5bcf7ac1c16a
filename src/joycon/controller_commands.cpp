#include "joycon/controller_commands.h"

namespace quorvel {
namespace {

constexpr double kDefaultAmplitude = 0.45;
constexpr int64_t kDefaultRumbleMs = 70;
constexpr double kDefaultLowHz = 160;
constexpr double kDefaultHighHz = 320;
constexpr int64_t kDefaultSequencePriority = 1;
constexpr uint8_t kDefaultLightMask = 0x01;
constexpr const char* kDefaultHomeMode = "off";
constexpr double kDefaultFindSeconds = 3;
// A stream lasts this long unless the parent renews it.
constexpr double kStreamSeconds = 20.0;

// Absent or empty selects every controller.
JoyConManager::Side side(const Command& command) {
  auto chosen = command.optionalString("side");
  if (chosen && !chosen->empty()) command.expectOneOf("side", {"L", "R", "P"});
  return chosen;
}

}  // namespace

void addControllerCommands(Dispatcher& dispatcher, JoyConManager& joycons) {
  dispatcher.add("joy_list", [&joycons](const Command&) { joycons.listConnected(); });
  dispatcher.add("rumble", [&joycons](const Command& command) {
    joycons.rumble(side(command), command.number("amp", kDefaultAmplitude),
                   command.integer("ms", kDefaultRumbleMs), command.number("low", kDefaultLowHz),
                   command.number("high", kDefaultHighHz));
  });
  dispatcher.add("rumble_seq", [&joycons](const Command& command) {
    joycons.play(side(command), command.numberLists("seq").value_or(std::vector<RumbleSegment>{}),
                 command.integer("prio", kDefaultSequencePriority),
                 command.boolean("force", false));
  });
  dispatcher.add("lights", [&joycons](const Command& command) {
    joycons.setLights(side(command), command.clampedInteger<uint8_t>("mask", kDefaultLightMask));
  });
  dispatcher.add("home_led", [&joycons](const Command& command) {
    command.expectOneOf("mode", {"on", "blink", "breathe", "off"});
    joycons.setHome(side(command), command.string("mode", kDefaultHomeMode));
  });
  dispatcher.add("joy_find", [&joycons](const Command& command) {
    joycons.locate(command.number("seconds", kDefaultFindSeconds));
  });
  dispatcher.add("imu_stream", [&joycons](const Command& command) {
    joycons.stream(side(command), command.boolean("on", false) ? kStreamSeconds : 0.0);
  });
}

}  // namespace quorvel
