#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hid/hid.h"
#include "joycon/joy_side.h"

namespace quorvel::sim {

// The largest raw stick value the simulator takes (the sticks report 12 bits per axis).
inline constexpr int kMaxRawStick = 4095;

struct Options {
  std::string socketPath;  // default: $QUORVEL_BRIDGE_VHID
  JoySide side = JoySide::right;
  HidBus bus = HidBus::bluetooth;
  std::optional<uint16_t> product;  // default: the side's own product id
  std::string name;                 // default: the side's product name
  std::optional<std::string> serial;
  std::optional<int64_t> location;
  // The stick centre written to the factory calibration, in raw units.
  std::optional<std::pair<int, int>> stickCenter;
  // Quirks of real pads. Subcommands lost once each: the id, then a payload prefix.
  std::vector<std::vector<uint8_t>> dropOnce;
  std::vector<uint8_t> usbIgnored;     // USB commands (report 0x80) never answered
  bool usbNoHandshake = false;         // answers no report 0x80 and needs none
  std::optional<double> usbOnlyLapse;  // seconds after 0x04 until it leaves USB-only mode
};

struct ShowHelp {};
struct ShowVersion {};

// The options, help, the version, or a message saying what is wrong. Read the GNU way: "--flag
// VALUE" or "--flag=VALUE", -h and -V for --help and --version, "--" ends the options (and the
// program takes no operands).
std::variant<Options, ShowHelp, ShowVersion, std::string> parseOptions(int argc, char** argv);

uint16_t productOf(JoySide side);
std::string productNameOf(JoySide side);

extern const char* const kUsage;
extern const char* const kUsageLine;

}  // namespace quorvel::sim
