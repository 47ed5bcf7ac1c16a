/*
 * Turns the command line, plus the QUORVEL_BRIDGE_VHID variable, into one Options value, or into a
 * request for help or the version, or into a message about the first mistake found. parseOptions
 * walks the arguments once from left to right and hands each value to a small parser that returns
 * nothing when the text is bad, so each message is worded where the option is known. Whatever
 * depends on several arguments, such as the default name and the need for a socket, is settled
 * after the walk, which makes the order of the options irrelevant to it.
 */
#include "sim_options.h"

#include <cstdlib>
#include <set>
#include <string_view>

#include "joycon/protocol.h"

namespace quorvel::sim {
namespace {

// Every option but help, version and --usb-no-handshake takes a value.
const std::set<std::string_view> kValueFlags{
    "--socket",  "--side",         "--bus",       "--serial",     "--location",      "--name",
    "--product", "--stick-center", "--drop-once", "--usb-ignore", "--usb-only-lapse"};

// Base 0 lets the prefix choose the radix: "0x2017" is 8215, and a leading zero means octal, so
// "010" is 8 while "08" fails on its second digit. Empty text is refused first because strtoll
// would stop at the terminator straight away and it would pass for 0.
std::optional<int64_t> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);  // 0x... accepted
  // The number must reach the end of the text; "12x" stops at the x and is refused rather than
  // read as 12.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return value;
}

// Splits at the first comma, so in "1,2,3" the second half is "2,3", which parseInteger refuses.
// Each half may use its own radix: "2000,0x800" gives 2000 and 2048.
std::optional<std::pair<int, int>> parseCenter(const std::string& text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  const auto x = parseInteger(text.substr(0, comma));
  const auto y = parseInteger(text.substr(comma + 1));
  // The range is checked on the 64-bit values, before the casts below narrow them to int.
  if (!x || !y || *x < 0 || *y < 0 || *x > kMaxRawStick || *y > kMaxRawStick) return std::nullopt;
  return std::pair<int, int>{static_cast<int>(*x), static_cast<int>(*y)};
}

// "103d60": bytes in hexadecimal, at least one.
std::optional<std::vector<uint8_t>> parseHexBytes(const std::string& text) {
  // An even length also guarantees that text[i + 1] exists for each pair in the loop.
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // The "0x" prefix makes parseInteger read the pair as hexadecimal: "103d60" becomes 0x10,
    // 0x3d, 0x60. A pair with a character that is no hex digit leaves text unread, and the whole
    // string is refused. Two digits reach at most 255, so the cast to a byte loses nothing.
    const auto byte = parseInteger("0x" + text.substr(i, 2));
    if (!byte || text[i] == '-' || text[i] == '+' || text[i + 1] == '-') return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(*byte));
  }
  return bytes;
}

std::optional<double> parseSeconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Written as !(value > 0) and not as value <= 0 so that "nan", for which both comparisons are
  // false, is refused too. The upper bound keeps out "inf".
  if (text.empty() || end == nullptr || *end != '\0' || !(value > 0) || value > 1e6) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

const char* const kUsageLine = "Usage: quorvel-joycon-sim [options]\n";

// Kept in step by hand: an option that takes a value needs its text here, its name in kValueFlags
// and its branch in parseOptions.
const char* const kUsage =
    "Usage: quorvel-joycon-sim [options]\n"
    "\n"
    "A virtual Joy-Con or Pro Controller for building against the bridge without one. Start the\n"
    "bridge with QUORVEL_BRIDGE_VHID=/some/path, then run this with the same variable (or\n"
    "--socket): the bridge sees a controller arrive, and sees it leave when this program ends.\n"
    "\n"
    "Options:\n"
    "  --socket PATH        the bridge's virtual HID socket (default: $QUORVEL_BRIDGE_VHID)\n"
    "  --side L|R|P         left Joy-Con, right Joy-Con or Pro Controller (default R)\n"
    "  --bus bluetooth|usb  how it is attached (default bluetooth); on usb it waits for the\n"
    "                       bridge's USB handshake before it answers or reports anything\n"
    "  --serial TEXT        serial number, the controller's id in events\n"
    "  --location N         location number, the id when there is no serial (shown in hex)\n"
    "  --name TEXT          product name (default: the real controller's)\n"
    "  --product N          product id to announce instead of the side's (e.g. 0x2017)\n"
    "  --stick-center X,Y   stick centre in the factory calibration, raw 0..4095 (default "
    "2048,2048)\n"
    "\n"
    "Quirks of real pads (to see how the bridge copes):\n"
    "  --drop-once HEX      lose the next subcommand matching HEX (its id, then the start of\n"
    "                       its payload) without effect or reply; e.g. 103d60 for the first\n"
    "                       factory stick calibration read; may be given again\n"
    "  --usb-ignore N       on usb, never answer USB command N (e.g. 3, as third-party pads\n"
    "                       do); may be given again\n"
    "  --usb-no-handshake   on usb, answer no USB command and need none (report at once)\n"
    "  --usb-only-lapse S   on usb, leave USB-only mode S seconds after the first 0x04 and\n"
    "                       report nothing until 0x04 comes again\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version\n"
    "\n"
    "Commands on standard input, one per line:\n"
    "  press BUTTON...      hold buttons: a b x y l r zl zr plus minus home capture lstick rstick\n"
    "                       up down left right sl sr, or a bit mask such as 0x400\n"
    "  release [BUTTON...]  let go of those buttons (of all, without arguments)\n"
    "  stick left|right X Y       deflect a stick, X and Y from -1 to 1 (0 0 is the centre)\n"
    "  stick-raw left|right X Y   the raw 12-bit stick reading\n"
    "  still                hold the controller still in the hand\n"
    "  flat                 lay it on a table (it rests after 3 s)\n"
    "  rotate x|y|z DEG/S   turn it steadily about one of its axes\n"
    "  shake G [HZ]         shake it with a peak of G (default 6 Hz)\n"
    "  battery LEVEL [charging]   battery level 0..7 as the bridge reports it (full reads 4)\n"
    "  disconnect           leave the bridge and exit (so does the end of input)\n"
    "  help                 list the commands\n"
    "\n"
    "Standard output: one JSON line per thing the bridge sends:\n"
    "  {\"t\":\"subcommand\",\"id\":N,\"payload\":\"hex\",\"rumble\":\"hex\",\"ms\":T}\n"
    "  {\"t\":\"rumble\",\"frame\":\"hex\",\"ms\":T}       a rumble-only report\n"
    "  {\"t\":\"usb\",\"command\":N,\"ms\":T}            a USB command (report 0x80)\n"
    "  {\"t\":\"lights\",\"mask\":N,\"ms\":T}              player lights (low nibble on, high "
    "flashing)\n"
    "  {\"t\":\"home\",\"mode\":\"on|blink|breathe|off|other\",\"pattern\":\"hex\",\"ms\":T}\n"
    "plus {\"t\":\"connected\"} once the bridge has been told of the controller and\n"
    "{\"t\":\"disconnected\"} when the bridge has gone. Help and mistakes go to standard error.\n"
    "T is milliseconds since the simulator started.\n";

// The switch has no default, so a compiler can warn when a new side is added without a case. The
// return after it serves values that match no enumerator.
uint16_t productOf(JoySide side) {
  switch (side) {
    case JoySide::left:
      return joycon::kLeftJoyConProduct;
    case JoySide::right:
      return joycon::kRightJoyConProduct;
    case JoySide::pro:
      return joycon::kProControllerProduct;
  }
  return joycon::kProControllerProduct;
}

std::string productNameOf(JoySide side) {
  switch (side) {
    case JoySide::left:
      return "Joy-Con (L)";
    case JoySide::right:
      return "Joy-Con (R)";
    case JoySide::pro:
      return "Pro Controller";
  }
  return "Pro Controller";
}

// Options that hold one value are overwritten when repeated, so the last one wins, while
// --drop-once and --usb-ignore add to their lists. The first mistake ends the walk, so a later
// --help is not reached.
std::variant<Options, ShowHelp, ShowVersion, std::string> parseOptions(int argc, char** argv) {
  Options options;
  // Read before the arguments so that --socket replaces it. A variable that is set but empty
  // leaves the path empty and ends in the "no socket" message unless --socket fills it.
  if (const char* path = std::getenv("QUORVEL_BRIDGE_VHID")) options.socketPath = path;
  // Remembers that --name was given, since an empty name may be what the user asked for and must
  // not be replaced by the default.
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return ShowHelp{};
    if (arg == "--version" || arg == "-V") return ShowVersion{};
    if (arg == "--") {
      // Nothing may follow "--", because the program takes no operands; as the last argument it
      // simply ends the walk.
      if (i + 1 < argc) return "unexpected argument '" + std::string(argv[i + 1]) + "'";
      break;
    }
    // This also catches single-dash arguments other than -h and -V, which have already been
    // handled.
    if (!arg.starts_with("--")) return "unexpected argument '" + std::string(arg) + "'";
    // Matched whole, before the split at '='. "--usb-no-handshake=1" therefore goes on to the
    // lookup in kValueFlags and is reported as unrecognized.
    if (arg == "--usb-no-handshake") {
      options.usbNoHandshake = true;
      continue;
    }
    // Only the first '=' splits, so "--name=a=b" gives the value "a=b". Without one, find returns
    // npos and substr yields the whole argument as the flag.
    const auto equals = arg.find('=');
    const std::string_view flag = arg.substr(0, equals);
    // Checked before a value is fetched, so a misspelt last option is called unrecognized and not
    // blamed for a missing argument.
    if (!kValueFlags.contains(flag)) return "unrecognized option '" + std::string(arg) + "'";
    std::string value;
    if (equals != std::string_view::npos) {
      value = std::string(arg.substr(equals + 1));
    } else if (i + 1 < argc) {
      // Takes the next argument whatever it looks like and steps over it: "--name --help" sets the
      // name to "--help".
      value = argv[++i];
    } else {
      return "option '" + std::string(flag) + "' requires an argument";
    }
    if (flag == "--socket") {
      options.socketPath = value;
    } else if (flag == "--side") {
      const auto side = joySideFromRawValue(value);
      if (!side) return "--side takes L, R or P";
      options.side = *side;
    } else if (flag == "--bus") {
      if (value == "usb") {
        options.bus = HidBus::usb;
      } else if (value == "bluetooth") {
        options.bus = HidBus::bluetooth;
      } else {
        return "--bus takes bluetooth or usb";
      }
    } else if (flag == "--serial") {
      options.serial = value;
    } else if (flag == "--location") {
      options.location = parseInteger(value);
      if (!options.location) return "--location takes a number";
    } else if (flag == "--name") {
      options.name = value;
      named = true;
    } else if (flag == "--product") {
      const auto product = parseInteger(value);
      // Checked before the cast to 16 bits, which would otherwise wrap 0x12017 to 0x2017
      // unnoticed.
      if (!product || *product < 0 || *product > 0xFFFF)
        return "--product takes a number from 0 to 0xFFFF";
      options.product = static_cast<uint16_t>(*product);
    } else if (flag == "--stick-center") {
      options.stickCenter = parseCenter(value);
      if (!options.stickCenter) return "--stick-center takes X,Y from 0 to 4095";
    } else if (flag == "--drop-once") {
      auto bytes = parseHexBytes(value);
      if (!bytes) return "--drop-once takes hexadecimal bytes, e.g. 103d60";
      options.dropOnce.push_back(std::move(*bytes));
    } else if (flag == "--usb-ignore") {
      const auto command = parseInteger(value);
      if (!command || *command < 0 || *command > 0xFF) return "--usb-ignore takes 0 to 0xFF";
      options.usbIgnored.push_back(static_cast<uint8_t>(*command));
    } else if (flag == "--usb-only-lapse") {
      options.usbOnlyLapse = parseSeconds(value);
      if (!options.usbOnlyLapse) return "--usb-only-lapse takes seconds above 0";
    }
  }
  if (options.socketPath.empty()) return "no socket: give --socket PATH or set QUORVEL_BRIDGE_VHID";
  // Must wait until the walk is over, since --side may come after other options and decides the
  // default name.
  if (!named) options.name = productNameOf(options.side);
  return options;
}

}  // namespace quorvel::sim
