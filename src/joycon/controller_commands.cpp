/*
 * Turns the parent's controller commands into calls on one JoyConManager, with a fallback for each
 * field read. The handlers hold the manager by reference, so it must outlive their use. Those that
 * address a side share one helper, so the same selector rules apply to them.
 */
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

// "home_led" without a side addresses the right Joy-Cons (or the Pro Controllers standing in).
constexpr JoySide kHomeSideWhenNone = JoySide::right;

// A handler can narrow the fallback: "home_led" passes the right side, the others keep every
// controller.
SideSelector side(const Command& command,
                  SideSelector whenAbsent = SideSelector::everyController()) {
  return SideSelector::parse(command.optionalString("side"), whenAbsent);
}

}  // namespace

void addControllerCommands(Dispatcher& dispatcher, JoyConManager& joycons) {
  dispatcher.add("joy_list", [&joycons](const Command&) { joycons.listConnected(); });
  dispatcher.add("rumble", [&joycons](const Command& command) {
    // A command with no fields plays 160 Hz and 320 Hz at amplitude 0.45 for 70 ms on every
    // controller.
    const RumbleTone tone{.lowHz = command.number("low", kDefaultLowHz),
                          .highHz = command.number("high", kDefaultHighHz),
                          .amplitude = command.number("amp", kDefaultAmplitude),
                          .ms = command.integer("ms", kDefaultRumbleMs)};
    joycons.rumble(side(command), tone);
  });
  dispatcher.add("rumble_seq", [&joycons](const Command& command) {
    // When no list can be had, play still runs, with an empty sequence.
    joycons.play(side(command), command.numberLists("seq").value_or(std::vector<RumbleSegment>{}),
                 command.integer("prio", kDefaultSequencePriority),
                 command.boolean("force", false));
  });
  dispatcher.add("lights", [&joycons](const Command& command) {
    joycons.setLights(side(command), command.clampedInteger<uint8_t>("mask", kDefaultLightMask));
  });
  dispatcher.add("home_led", [&joycons](const Command& command) {
    joycons.setHome(side(command, SideSelector::of(kHomeSideWhenNone)),
                    command.string("mode", kDefaultHomeMode));
  });
  dispatcher.add("joy_find", [&joycons](const Command& command) {
    joycons.locate(command.number("seconds", kDefaultFindSeconds));
  });
  dispatcher.add("imu_stream", [&joycons](const Command& command) {
    // Off travels as a duration of 0 seconds and on as 20, so a command without "on" counts as
    // off.
    joycons.stream(side(command), command.boolean("on", false) ? kStreamSeconds : 0.0);
  });
}

}  // namespace quorvel
