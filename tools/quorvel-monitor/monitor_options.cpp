/*
 * Turns the command line into an Options value, a request for help or a message naming the
 * problem, and picks the language of notices from the locale's variables. Arguments are taken from
 * left to right, and the first problem or help request ends the parsing, so whatever follows is
 * not looked at. Nothing here prints or reads the environment; the caller does both.
 */
#include "monitor_options.h"

#include <charconv>
#include <string_view>

namespace quorvel::monitor {

const char* const kUsage =
    "Usage: quorvel-monitor [--bridge PATH] [--port N] [--name TEXT] [--lang TAG]\n"
    "Starts quorvel-bridge and shows its controllers, receiver and speech live.\n"
    "  --bridge PATH  the bridge to start (default: quorvel-bridge beside this program)\n"
    "  --port N       the receiver's port for t (default 47650; 0: any free port)\n"
    "  --name TEXT    the receiver's advertised name (default: the computer name)\n"
    "  --lang TAG     the speech language for space (default en-US)\n"
    "Keys: Tab selects a controller; r rumble, s rumble sequence, l player lights,\n"
    "h HOME light, f locate, g gyro stream, t receiver, space push-to-talk,\n"
    "d display sizes, v protocol lines (again: without joy_gyro), q quit.\n"
    "Notices are shown in English, in Chinese when the locale is (LANG=zh_CN.UTF-8).\n"
    "The environment passes to the bridge (QUORVEL_BRIDGE_VHID for simulated controllers).\n";

namespace {

constexpr int kHighestPort = 65535;

// The whole text must be the number: "80x" stops at the x and fails although 80 was read. Empty
// text, a leading space or plus sign, and a number too large for int fail in from_chars itself.
std::optional<int> portFrom(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > kHighestPort)
    return std::nullopt;
  return port;
}

}  // namespace

bool prefersChinese(const MessageLocale& locale) {
  for (const auto* variable : {&locale.all, &locale.messages, &locale.lang}) {
    // The first variable with a value decides alone: LC_ALL=C beside LANG=zh_CN.UTF-8 gives false.
    if (*variable && !(*variable)->empty()) return (*variable)->starts_with("zh");
  }
  return false;
}

std::variant<Options, ShowHelp, std::string> parseOptions(int argc, char** argv) {
  Options options;
  for (int at = 1; at < argc; ++at) {
    const std::string_view option = argv[at];
    if (option == "--help" || option == "-h") return ShowHelp{};
    if (option != "--bridge" && option != "--port" && option != "--name" && option != "--lang")
      return "unknown option " + std::string(option);
    if (at + 1 == argc) return std::string(option) + " needs a value";
    // Taken as it stands, even when it begins with dashes.
    const std::string value = argv[++at];
    if (option == "--bridge") {
      options.bridge = value;
    } else if (option == "--port") {
      const auto port = portFrom(value);
      if (!port) return "--port takes 0 to 65535, not " + value;
      options.session.port = *port;
    } else if (option == "--name") {
      options.session.name = value;
    } else {
      options.session.lang = value;
    }
  }
  return options;
}

}  // namespace quorvel::monitor
