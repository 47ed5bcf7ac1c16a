#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The command lines the monitor writes to the bridge, each one compact JSON without its line
// feed.
namespace quorvel::monitor::commands {

// One rumble the player feels clearly: 0.6 for 200 ms on the default bands.
inline constexpr double kRumbleAmplitude = 0.6;
inline constexpr int kRumbleMs = 200;
// How long "joy_find" flashes and rumbles every controller.
inline constexpr double kLocateSeconds = 3.0;
// Player-light masks in the order `l` steps through them: one to four steady, the outer and
// inner pairs, all four flashing, dark.
inline constexpr std::array<int, 8> kLightPatterns{0x1, 0x3, 0x7, 0xF, 0x9, 0x6, 0xF0, 0x0};
inline constexpr std::array<std::string_view, 4> kHomeModes{"on", "blink", "breathe", "off"};
// What the bridge shows while a locate runs: all four lights flashing.
inline constexpr int kLocateLights = 0xF0;
// The label of the monitor's speech sessions.
inline constexpr std::string_view kSpeechTarget = "monitor";

std::string joyList();
std::string rumble(const std::string& side);
// Three short segments, rising then falling, forced so that a controller at rest plays it too.
std::string rumbleSequence(const std::string& side);
std::string lights(const std::string& side, int mask);
std::string homeLed(const std::string& side, std::string_view mode);
std::string locate();
std::string imuStream(const std::string& side, bool on);
std::string receiverStart(int port, const std::optional<std::string>& name);
std::string receiverStop();
std::string speechStart(const std::string& lang);
std::string speechStop();
std::string displaySize(int64_t queryId);
std::string quit();

// The pattern after `current` (the first when there is none or it is not in the list).
int nextLightPattern(std::optional<int> current);
// The player lights the bridge gives a controller of `side` at start-up, and puts back after a
// locate: light 1 for a left Joy-Con and a Pro Controller, light 2 for a right Joy-Con.
int startUpLights(const std::string& side);
std::string_view nextHomeMode(const std::optional<std::string>& current);

}  // namespace quorvel::monitor::commands
