#include "soak/command_stream.h"

#include "soak/soak_texts.h"
#include "soak/tick_schedule.h"

namespace quorvel::soak {
namespace {

using nlohmann::json;

// In ticks of 10 ms: 50 pings, 20 feedback commands and 25 replies a second; streaming,
// which lasts 20 s per command, renewed every 5 s.
constexpr uint64_t kPingEvery = 2;
constexpr uint64_t kFeedbackEvery = 5;
constexpr uint64_t kReplyEvery = 4;
constexpr uint64_t kReplyPhase = 1;
constexpr uint64_t kStreamEvery = 500;

constexpr const char* kSides[] = {"L", "R", "P", ""};
constexpr const char* kHomeModes[] = {"on", "blink", "breathe", "off"};
constexpr int kFeedbackKinds = 4;
// By JoySide: the masks each side ends with, none equal to another.
constexpr uint8_t kLastLights[] = {0b0001, 0b0110, 0b1000};
constexpr const char* kLastHomeModes[] = {"on", "blink", "breathe"};

}  // namespace

CommandStream::CommandStream(test::BridgeProcess& bridge, const UdpPeers& peers,
                             const LineTally& tally, std::vector<JoySide> controllers)
    : bridge_(bridge),
      peers_(peers),
      tally_(tally),
      controllers_(std::move(controllers)),
      expectedLights_(controllers_.size()),
      expectedHome_(controllers_.size()),
      repliesPerPeer_(static_cast<std::size_t>(peers.count()), 0) {}

void CommandStream::run(double seconds) {
  std::string batch;
  runOnSchedule(
      kTick, seconds, [&](uint64_t tick) { batch += commandsForTick(tick); },
      [&] {
        if (!batch.empty()) bridge_.write(batch);
        batch.clear();
      });
  // Each side ends on lights of its own, so a light that went to the wrong controller shows.
  std::string last;
  for (const auto side : {JoySide::left, JoySide::right, JoySide::pro}) {
    const std::string letter(rawValue(side));
    const auto index = static_cast<std::size_t>(side);
    last += lights(letter, kLastLights[index]) + homeLight(letter, kLastHomeModes[index]);
  }
  bridge_.write(last + ping());
}

std::string CommandStream::commandsForTick(uint64_t tick) {
  std::string batch;
  if (tick % kStreamEvery == 0) {
    batch += line({{"cmd", "imu_stream"}, {"on", true}});
  }
  if (tick % kPingEvery == 0) batch += ping();
  if (tick % kFeedbackEvery == 0) batch += feedback(tick / kFeedbackEvery);
  if (tick % kReplyEvery == kReplyPhase) {
    if (auto command = reply()) batch += *command;
  }
  return batch;
}

std::string CommandStream::line(const json& command) {
  ++commandsSent_;
  return command.dump() + "\n";
}

std::string CommandStream::ping() { return line({{"cmd", "ping"}, {"id", ++lastPingId_}}); }

// Turn by turn: a tone, a sweep, player lights, the HOME light, each time on the next side.
std::string CommandStream::feedback(uint64_t turn) {
  const std::string side = kSides[(turn / kFeedbackKinds) % std::size(kSides)];
  const auto step = turn / kFeedbackKinds;
  switch (turn % kFeedbackKinds) {
    case 0:
      return line({{"cmd", "rumble"}, {"side", side}, {"amp", 0.5}, {"ms", 60}});
    case 1:
      return line({{"cmd", "rumble_seq"},
                   {"side", side},
                   {"seq", json::array({json::array({90, 160, 320, 0.6, 220, 440, 0.2}),
                                        json::array({30, 0, 0, 0})})},
                   {"prio", 1}});
    case 2:
      return lights(side, static_cast<uint8_t>(1 + step % 15));
    default:
      return homeLight(side, kHomeModes[step % std::size(kHomeModes)]);
  }
}

std::string CommandStream::lights(const std::string& side, uint8_t mask) {
  for (std::size_t i = 0; i < controllers_.size(); ++i) {
    if (side.empty() || side == rawValue(controllers_[i])) expectedLights_[i] = mask;
  }
  return line({{"cmd", "lights"}, {"side", side}, {"mask", mask}});
}

// Left Joy-Cons have no HOME light: the bridge skips them whatever the side.
std::string CommandStream::homeLight(const std::string& side, const std::string& mode) {
  for (std::size_t i = 0; i < controllers_.size(); ++i) {
    const bool selected = side.empty() || side == rawValue(controllers_[i]);
    if (selected && controllers_[i] != JoySide::left) expectedHome_[i] = mode;
  }
  return line({{"cmd", "home_led"}, {"side", side}, {"mode", mode}});
}

// To the next peer the bridge has forwarded a datagram from: only those have a key yet.
std::optional<std::string> CommandStream::reply() {
  for (int tried = 0; tried < peers_.count(); ++tried) {
    const int peer = nextReplyPeer_;
    nextReplyPeer_ = (nextReplyPeer_ + 1) % peers_.count();
    if (!tally_.heard(peer)) continue;
    ++repliesSent_;
    auto& number = repliesPerPeer_[static_cast<std::size_t>(peer)];
    return line({{"cmd", "td_send"}, {"ep", peers_.key(peer)}, {"d", replyText(peer, number++)}});
  }
  return std::nullopt;
}

}  // namespace quorvel::soak
