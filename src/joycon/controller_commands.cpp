#include "joycon/controller_commands.h"

#include "channel/diagnostics.h"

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

// Strict mode: a command that reached no controller, or whose rumble was refused, most likely
// did not do what the parent meant.
void warnOfReach(CommandWarnings& warnings, const JoyConManager::Reach& reach,
                 const JoyConManager::Side& chosen) {
  if (!warnings.wanted()) return;
  if (reach.selected == 0) {
    warnings.warn(chosen && !chosen->empty()
                      ? "\"side\" " + quotedText(*chosen) + " selects no connected controller"
                      : std::string("it reached no connected controller"));
  }
  if (reach.resting > 0) {
    warnings.warn(
        "rumble refused: the controller rests (lies still); \"rumble_seq\" with "
        "\"force\":true plays anyway");
  }
  if (reach.outranked > 0) warnings.warn("rumble refused: a sequence of higher priority plays");
}

}  // namespace

void addControllerCommands(Dispatcher& dispatcher, JoyConManager& joycons) {
  CommandWarnings& warnings = dispatcher;
  dispatcher.add("joy_list", [&joycons](const Command&) { joycons.listConnected(); });
  dispatcher.add("rumble", [&joycons, &warnings](const Command& command) {
    const auto chosen = side(command);
    warnOfReach(warnings,
                joycons.rumble(chosen, command.number("amp", kDefaultAmplitude),
                               command.integer("ms", kDefaultRumbleMs),
                               command.number("low", kDefaultLowHz),
                               command.number("high", kDefaultHighHz)),
                chosen);
  });
  dispatcher.add("rumble_seq", [&joycons, &warnings](const Command& command) {
    const auto chosen = side(command);
    const auto segments = command.numberLists("seq").value_or(std::vector<RumbleSegment>{});
    const auto reach =
        joycons.play(chosen, segments, command.integer("prio", kDefaultSequencePriority),
                     command.boolean("force", false));
    if (warnings.wanted() && rumbleFrames(segments).empty()) {
      warnings.warn("\"seq\" holds no playable segment; nothing changed");
      return;
    }
    warnOfReach(warnings, reach, chosen);
  });
  dispatcher.add("lights", [&joycons, &warnings](const Command& command) {
    const auto chosen = side(command);
    warnOfReach(
        warnings,
        joycons.setLights(chosen, command.clampedInteger<uint8_t>("mask", kDefaultLightMask)),
        chosen);
  });
  dispatcher.add("home_led", [&joycons, &warnings](const Command& command) {
    command.expectOneOf("mode", {"on", "blink", "breathe", "off"});
    const auto chosen = side(command);
    warnOfReach(warnings, joycons.setHome(chosen, command.string("mode", kDefaultHomeMode)),
                chosen);
  });
  dispatcher.add("joy_find", [&joycons, &warnings](const Command& command) {
    warnOfReach(warnings, joycons.locate(command.number("seconds", kDefaultFindSeconds)),
                std::nullopt);
  });
  dispatcher.add("imu_stream", [&joycons, &warnings](const Command& command) {
    const auto chosen = side(command);
    warnOfReach(warnings,
                joycons.stream(chosen, command.boolean("on", false) ? kStreamSeconds : 0.0),
                chosen);
  });
}

}  // namespace quorvel
