/*
 * Turns one raw output report into the JSON lines to print, choosing by length and first byte
 * between a USB command, a rumble-only report and a subcommand report; what fits none of them
 * becomes an "unknown" line. A subcommand's payload is cut to the bytes it uses before it is shown
 * as hex, and HOME light bytes are matched against the known patterns to recover a mode name.
 * Nothing is kept between calls.
 */
#include "sim_report_log.h"

#include <string>
#include <string_view>

#include "joycon/home_led.h"
#include "joycon/protocol.h"

namespace quorvel::sim {
namespace {

using nlohmann::json;
namespace jc = joycon;

constexpr std::size_t kRumbleFrameBytes = 4;
// The longest HOME pattern the bridge sends; shorter ones are followed by zeros.
constexpr std::size_t kHomePatternBytes = 5;
constexpr std::size_t kFlashReadBytes = jc::kFlashReadPayloadLength;
constexpr std::size_t kOneByte = 1;

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// How much of the zero-padded payload a subcommand uses.
std::size_t payloadLength(uint8_t subcommand, std::span<const uint8_t> payload) {
  // Fixed lengths keep zeros that carry meaning: a player-light mask of 0 prints as "00", where
  // trimming would leave nothing.
  switch (static_cast<jc::Subcommand>(subcommand)) {
    case jc::Subcommand::setInputReportMode:
    case jc::Subcommand::setPlayerLights:
    case jc::Subcommand::enableImu:
    case jc::Subcommand::enableVibration:
      return kOneByte;
    case jc::Subcommand::spiFlashRead:
      return kFlashReadBytes;
    case jc::Subcommand::setHomeLight:
      return kHomePatternBytes;
    default: {
      // Trailing zeros look the same as padding here, so 03 00 00 counts as one byte and an
      // all-zero payload as none.
      std::size_t length = payload.size();
      while (length > 0 && payload[length - 1] == 0) --length;
      return length;
    }
  }
}

std::string homeModeOf(std::span<const uint8_t> pattern) {
  for (const std::string_view mode : {"on", "blink", "breathe", "off"}) {
    const auto known = homePattern(*parseHomeLight(mode));
    // A known pattern may be shorter than the bytes sent; the bytes past its end must then be zero
    // to match.
    bool same = true;
    for (std::size_t i = 0; i < pattern.size(); ++i)
      same = same && pattern[i] == (i < known.size() ? known[i] : 0);
    if (same) return std::string(mode);
  }
  return "other";
}

}  // namespace

std::vector<json> describeOutputReport(std::span<const uint8_t> report, double ms) {
  // Called only once a length check has passed, because subspan past the end of a short report is
  // undefined.
  const auto rumble = [&] { return hex(report.subspan(jc::kRumbleBytes, kRumbleFrameBytes)); };
  if (report.size() > jc::kUsbCommandByte &&
      report[0] == jc::wireByte(jc::OutputReport::usbCommand)) {
    return {{{"t", "usb"}, {"command", report[jc::kUsbCommandByte]}, {"ms", ms}}};
  }
  if (report.size() == jc::kRumbleReportLength &&
      report[0] == jc::wireByte(jc::OutputReport::rumbleOnly)) {
    return {{{"t", "rumble"}, {"frame", rumble()}, {"ms", ms}}};
  }
  if (report.size() != jc::kSubcommandReportLength ||
      report[0] != jc::wireByte(jc::OutputReport::rumbleAndSubcommand)) {
    return {{{"t", "unknown"}, {"bytes", hex(report)}, {"ms", ms}}};
  }
  const uint8_t id = report[jc::kSubcommandIdByte];
  const auto payload = report.subspan(jc::kSubcommandPayloadByte);
  const auto used = payload.first(payloadLength(id, payload));
  std::vector<json> lines{
      {{"t", "subcommand"}, {"id", id}, {"payload", hex(used)}, {"rumble", rumble()}, {"ms", ms}}};
  // used[0] exists because payloadLength gives one byte for this id, even when the mask is 0.
  if (id == jc::wireByte(jc::Subcommand::setPlayerLights))
    lines.push_back({{"t", "lights"}, {"mask", used[0]}, {"ms", ms}});
  if (id == jc::wireByte(jc::Subcommand::setHomeLight)) {
    lines.push_back(
        {{"t", "home"}, {"mode", homeModeOf(used)}, {"pattern", hex(used)}, {"ms", ms}});
  }
  return lines;
}

}  // namespace quorvel::sim
