/*
 * Registers the handlers that turn the parent's controller commands into calls on the manager. A
 * handler reads its arguments, falling back to the defaults below, makes one manager call and
 * hands the reach it returns to the warning helpers, whose messages appear only in strict mode.
 * "joy_list" is the exception: it reads no arguments and warns of nothing. The manager is called
 * whether or not warnings are wanted, so strict mode adds messages without changing what the
 * controllers are told. The handlers hold references to the dispatcher and the manager, so both
 * must outlive the last command dispatched.
 */
#include "joycon/controller_commands.h"

#include "channel/diagnostics.h"
#include "joycon/effect_checks.h"

namespace quorvel {
namespace {

using NumberLists = std::vector<std::vector<double>>;

constexpr double kDefaultAmplitude = 0.45;  // 0 to 1
constexpr int64_t kDefaultRumbleMs = 70;
constexpr double kDefaultLowHz = 160;
constexpr double kDefaultHighHz = 320;
constexpr int64_t kDefaultSequencePriority = 1;
constexpr uint8_t kDefaultLightMask = 0x01;
// "mode" absent, or naming no mode: the light goes dark.
constexpr HomeLight kHomeLightOtherwise = HomeLight::off;
constexpr double kDefaultFindSeconds = 3;
// A stream lasts this long unless the parent renews it.
constexpr double kStreamSeconds = 20.0;

// "home_led" without a side addresses the right Joy-Cons (or the Pro Controllers standing in).
constexpr JoySide kHomeSideWhenNone = JoySide::right;

// The command's "side" as given (strict mode notes one that names no side), and what it selects.
struct Chosen {
  std::optional<std::string> text;
  SideSelector selector;
};

// An absent or empty side gets no strict-mode note; other text is checked against the three
// letters. The text travels with the selector so that a later warning can quote what the parent
// wrote.
Chosen side(const Command& command, SideSelector whenAbsent = SideSelector::everyController()) {
  auto text = command.optionalString("side");
  if (text && !text->empty()) command.expectOneOf("side", {"L", "R", "P"});
  // Must come before the return, which moves the text away.
  const auto selector = SideSelector::parse(text, whenAbsent);
  return {std::move(text), selector};
}

// Strict mode: a command that reached no controller, or whose rumble was refused, most likely
// did not do what the parent meant.
void warnOfReach(CommandWarnings& warnings, const JoyConManager::Reach& reach,
                 const std::optional<std::string>& sideText) {
  if (!warnings.wanted()) return;
  // Tested before the plain zero case, which would otherwise report a missing controller when the
  // selected ones merely lack the light.
  if (reach.selected == 0 && reach.withoutHomeLight > 0) {
    warnings.warn((sideText && !sideText->empty() ? "\"side\" " + quotedText(*sideText) : "it") +
                  " selects only controllers without a HOME light (a left Joy-Con has none)");
  } else if (reach.selected == 0) {
    warnings.warn(sideText && !sideText->empty()
                      ? "\"side\" " + quotedText(*sideText) + " selects no connected controller"
                      : std::string("it reached no connected controller"));
  }
  // Not part of the chain above: one command can select several controllers, so a resting one and
  // an outranked one may each cause a warning.
  if (reach.resting > 0) {
    warnings.warn(
        "rumble refused: the controller rests (lies still); \"rumble_seq\" with "
        "\"force\":true plays anyway");
  }
  if (reach.outranked > 0) warnings.warn("rumble refused: a sequence of higher priority plays");
}

// Strict mode: every value the controllers cannot play as given.
void warnOfAll(CommandWarnings& warnings, const std::vector<std::string>& problems) {
  for (const auto& problem : problems) warnings.warn(problem);
}

}  // namespace

void addControllerCommands(Dispatcher& dispatcher, JoyConManager& joycons) {
  CommandWarnings& warnings = dispatcher;
  dispatcher.add("joy_list", [&joycons](const Command&) { joycons.listConnected(); });
  dispatcher.add("rumble", [&joycons, &warnings](const Command& command) {
    const auto chosen = side(command);
    const RumbleTone tone{.point = {.lowHz = command.number("low", kDefaultLowHz),
                                    .highHz = command.number("high", kDefaultHighHz),
                                    .amplitude = command.number("amp", kDefaultAmplitude)},
                          .ms = command.integer("ms", kDefaultRumbleMs)};
    // The check only reports: a tone with problems still goes to the manager with the values the
    // command gave.
    if (warnings.wanted()) warnOfAll(warnings, toneProblems(tone));
    warnOfReach(warnings, joycons.rumble(chosen.selector, tone), chosen.text);
  });
  dispatcher.add("rumble_seq", [&joycons, &warnings](const Command& command) {
    const auto chosen = side(command);
    // A missing "seq" becomes an empty list, so the manager's play is called in that case too.
    const auto lists = command.numberLists("seq").value_or(NumberLists{});
    const auto segments = rumbleSegments(lists);
    const auto reach =
        joycons.play(chosen.selector, segments, command.integer("prio", kDefaultSequencePriority),
                     command.boolean("force", false));
    if (warnings.wanted()) warnOfAll(warnings, sequenceProblems(lists));
    // The early return keeps an unplayable sequence from also drawing a warning about its reach,
    // which would hide the real cause.
    if (warnings.wanted() && rumbleFrames(segments).empty()) {
      warnings.warn("\"seq\" holds no playable segment; nothing changed");
      return;
    }
    warnOfReach(warnings, reach, chosen.text);
  });
  dispatcher.add("lights", [&joycons, &warnings](const Command& command) {
    const auto chosen = side(command);
    warnOfReach(
        warnings,
        joycons.setLights(chosen.selector, command.clampedInteger<uint8_t>("mask", kDefaultLightMask)),
        chosen.text);
  });
  dispatcher.add("home_led", [&joycons, &warnings](const Command& command) {
    command.expectOneOf("mode", {"on", "blink", "breathe", "off"});
    const auto chosen = side(command, SideSelector::of(kHomeSideWhenNone));
    const auto mode = parseHomeLight(command.string("mode", "")).value_or(kHomeLightOtherwise);
    warnOfReach(warnings, joycons.setHome(chosen.selector, mode), chosen.text);
  });
  dispatcher.add("joy_find", [&joycons, &warnings](const Command& command) {
    const double seconds = command.number("seconds", kDefaultFindSeconds);
    if (warnings.wanted()) {
      if (const auto problem = locateProblem(seconds)) warnings.warn(*problem);
    }
    // This command takes no side, so a warning speaks of "it" instead of quoting one.
    warnOfReach(warnings, joycons.locate(seconds), std::nullopt);
  });
  dispatcher.add("imu_stream", [&joycons, &warnings](const Command& command) {
    const auto chosen = side(command);
    // With "on" true the manager gets 20 seconds, so a parent that wants a longer stream repeats
    // the command within that time; false or absent passes 0.
    warnOfReach(warnings,
                joycons.stream(chosen.selector, command.boolean("on", false) ? kStreamSeconds : 0.0),
                chosen.text);
  });
}

}  // namespace quorvel
