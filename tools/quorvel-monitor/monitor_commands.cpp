/*
 * Builds the JSON command lines for the bridge and picks the next value when a light pattern or
 * HOME mode is stepped. Nothing is sent or remembered here: the caller writes the returned text
 * and passes in the current value.
 */
#include "monitor_commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quorvel::monitor::commands {
namespace {

using nlohmann::json;

// dump() without an indent gives a single line and escapes line feeds inside strings, so one
// command cannot split in two. It throws on a string that is not valid UTF-8.
std::string line(const json& command) { return command.dump(); }

// The element after `current`, wrapping at the end: in kLightPatterns 0x7 gives 0xF and 0x0 gives
// 0x1. A value outside the list, such as the start-up mask 0x2, also gives the first. The list
// must not be empty, nor repeat a value, since find stops at the first copy and would never step
// past the second.
template <typename List, typename Value>
auto after(const List& list, const std::optional<Value>& current) {
  if (!current) return list.front();
  const auto found = std::find(list.begin(), list.end(), *current);
  return found == list.end() || found + 1 == list.end() ? list.front() : *(found + 1);
}

}  // namespace

std::string joyList() { return line({{"cmd", "joy_list"}}); }

std::string rumble(const std::string& side) {
  return line({{"cmd", "rumble"}, {"side", side}, {"amp", kRumbleAmplitude}, {"ms", kRumbleMs}});
}

// The segments last 120, 60 and 180 ms, 360 ms in all; the middle one is a silent gap.
std::string rumbleSequence(const std::string& side) {
  // [ms, low Hz, high Hz, amplitude, end low Hz, end high Hz, end amplitude]
  const json segments = json::array({json::array({120, 160, 320, 0.3, 160, 320, 0.8}),
                                     json::array({60, 160, 320, 0.0}),
                                     json::array({180, 200, 400, 0.8, 120, 240, 0.2})});
  return line(
      {{"cmd", "rumble_seq"}, {"side", side}, {"seq", segments}, {"prio", 1}, {"force", true}});
}

std::string lights(const std::string& side, int mask) {
  return line({{"cmd", "lights"}, {"side", side}, {"mask", mask}});
}

std::string homeLed(const std::string& side, std::string_view mode) {
  return line({{"cmd", "home_led"}, {"side", side}, {"mode", mode}});
}

std::string locate() { return line({{"cmd", "joy_find"}, {"seconds", kLocateSeconds}}); }

std::string imuStream(const std::string& side, bool on) {
  return line({{"cmd", "imu_stream"}, {"side", side}, {"on", on}});
}

std::string receiverStart(int port, const std::optional<std::string>& name) {
  json command{{"cmd", "td_start"}, {"port", port}};
  // Without a name the key is left out, not sent as null.
  if (name) command["name"] = *name;
  return line(command);
}

std::string receiverStop() { return line({{"cmd", "td_stop"}}); }

std::string speechStart(const std::string& lang) {
  return line({{"cmd", "asr_start"}, {"lang", lang}, {"target", kSpeechTarget}});
}

std::string speechStop() { return line({{"cmd", "asr_stop"}}); }

std::string displaySize(int64_t queryId) {
  return line({{"cmd", "display_mm"}, {"id", queryId}, {"display", 0}});
}

std::string quit() { return line({{"cmd", "quit"}}); }

int nextLightPattern(std::optional<int> current) { return after(kLightPatterns, current); }

int startUpLights(const std::string& side) { return side == "R" ? 0x2 : 0x1; }

std::string_view nextHomeMode(const std::optional<std::string>& current) {
  if (!current) return kHomeModes.front();
  // The view into `current` serves only for the comparison; the one returned comes from
  // kHomeModes, so it outlives the argument.
  return after(kHomeModes, std::optional<std::string_view>(*current));
}

}  // namespace quorvel::monitor::commands
