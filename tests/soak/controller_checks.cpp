/*
 * Compares what each virtual controller did and received with what the bridge reported and what
 * the command stream last asked for. The tally is looked up by serial, the expected lights by
 * position. It reads the tally's final figures, so the reader thread must have stopped first. A
 * failed check is printed and remembered, and the remaining checks still run.
 */
#include "soak/controller_checks.h"

#include <algorithm>
#include <cstdio>

#include "joycon/home_led.h"

namespace quorvel::soak {
namespace {

// The bridge's first "joy" may show the released state the presses start from.
std::vector<uint32_t> withoutLeadingReleases(std::vector<uint32_t> buttons) {
  const auto firstPress =
      std::find_if(buttons.begin(), buttons.end(), [](uint32_t bits) { return bits != 0; });
  // Releases after the first press stay: {0, 0, 4, 0} becomes {4, 0}. With no press at all, the
  // list ends up empty.
  buttons.erase(buttons.begin(), firstPress);
  return buttons;
}

// A controller never given a mode has had no HOME-light subcommand but at start-up (none at
// all for a left Joy-Con); one that was shows that mode's payload.
bool showsHomeMode(const VirtualControllers::State& state, const std::optional<std::string>& mode) {
  if (!mode) return state.side != JoySide::left || state.homeLight.empty();
  // The mode is dereferenced unchecked, so it must be one that parseHomeLight accepts.
  const auto payload = homePattern(*parseHomeLight(*mode));
  // The size test comes first because std::equal would read past a shorter homeLight; bytes beyond
  // the payload are ignored.
  return state.homeLight.size() >= payload.size() &&
         std::equal(payload.begin(), payload.end(), state.homeLight.begin());
}

}  // namespace

void Verdict::check(bool passed, const std::string& what) {
  if (passed) return;
  // Never set back to true, so one failure decides the run.
  passed_ = false;
  std::printf("FAIL: %s\n", what.c_str());
}

void checkControllers(Verdict& verdict, const std::vector<VirtualControllers::State>& states,
                      const LineTally& tally, const CommandStream& commands,
                      double streamedSeconds) {
  // States must be in the order of the sides given to CommandStream, as two controllers may share
  // a side.
  for (std::size_t i = 0; i < states.size(); ++i) {
    const auto& state = states[i];
    const auto reported = withoutLeadingReleases(tally.buttonsReported(state.serial));
    const auto gyro = tally.gyroEvents(state.serial);
    const auto lights = commands.expectedLights()[i];
    std::printf(
        "controller %s (%s): button changes %zu made, %zu reported; joy_gyro %llu (%.1f/s); "
        "output reports: rumble %llu, subcommand %llu; lights %u\n",
        state.serial.c_str(), std::string(rawValue(state.side)).c_str(), state.buttonsShown.size(),
        reported.size(), static_cast<unsigned long long>(gyro),
        static_cast<double>(gyro) / streamedSeconds,
        static_cast<unsigned long long>(state.rumbleReports),
        static_cast<unsigned long long>(state.subcommandReports), state.lights);
    verdict.check(reported == state.buttonsShown,
                  state.serial + ": the reported buttons differ from the presses made");
    verdict.check(gyro > 0, state.serial + ": no motion events");
    verdict.check(state.rumbleReports > 0, state.serial + ": no rumble reached it");
    verdict.check(state.rumbleQuiet, state.serial + ": still rumbling after the last command");
    // Passes when no lights were asked for. After a full run, a right controller must show mask
    // 0b0110, printed above as 6.
    verdict.check(!lights || state.lights == *lights,
                  state.serial + ": its player lights are not the last ones asked for");
    verdict.check(showsHomeMode(state, commands.expectedHome()[i]),
                  state.serial + ": its HOME light is not the last one asked for");
    verdict.check(!state.gone, state.serial + ": disconnected during the run");
  }
}

}  // namespace quorvel::soak
