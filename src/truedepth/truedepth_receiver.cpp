#include "truedepth/truedepth_receiver.h"

#include <exception>
#include <future>
#include <system_error>
#include <utility>

#include "channel/diagnostics.h"
#include "channel/utf8.h"
#include "loop/loop_affinity.h"
#include "truedepth/packet_line.h"
#include "truedepth/service_name.h"
#include "truedepth/truedepth_events.h"

namespace quorvel {
namespace {

// Datagrams handled per wake-up, so a flood cannot keep the loop from its other work; the
// rest wait for the next readable wake-up.
constexpr int kDatagramsPerWake = 64;

// The system's words for a failure, without the context a library may have put before them.
std::string failureText(const std::exception& error) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    return system->code().message();
  }
  return error.what();
}

}  // namespace

TrueDepthReceiver::TrueDepthReceiver(EventLoop& loop, EventSink& events, DatagramNetwork& network,
                                     ServiceAdvertiser& advertiser,
                                     std::function<std::string()> computerName)
    : loop_(loop),
      events_(events),
      network_(network),
      advertiser_(advertiser),
      computerName_(std::move(computerName)) {
  events_.onBoundedRoom(
      [&loop = loop_, resume = alive_.guard([this] { resume(); })] { loop.post(resume); });
}

TrueDepthReceiver::~TrueDepthReceiver() { advertiser_.withdraw(); }

void TrueDepthReceiver::onLoop(std::function<void()> task) {
  loop_.post(alive_.guard([this, task = std::move(task)] {
    QUORVEL_ON_LOOP(loop_);
    task();
  }));
}

void TrueDepthReceiver::start(std::optional<uint16_t> port, std::optional<std::string> name) {
  onLoop([this, port, name = std::move(name)] {
    stopListening();
    wantPort_ = port.value_or(kTrueDepthDefaultPort);
    wantName_ = name && !name->empty() ? *name : computerName_();
    triedFallback_ = false;
    listen(wantPort_);
    startSweeper();
  });
}

void TrueDepthReceiver::stop() {
  onLoop([this] {
    diagnostics().info("truedepth", "listener stopped");
    stopListening();
    events_.emit(tdStoppedEvent());
  });
}

void TrueDepthReceiver::send(std::string ep, std::string text) {
  onLoop([this, ep = std::move(ep), text = std::move(text)] {
    if (socket_ && lastSeen_.contains(ep)) {
      socket_->send(ep, text);
    } else if (warnings_->wanted()) {
      warnings_->warnAbout("td_send", "no phone is known as " + quotedText(ep) +
                                          " (never heard from, silent too long, or not "
                                          "listening); nothing was sent");
    }
  });
}

void TrueDepthReceiver::warnInto(CommandWarnings& warnings) {
  onLoop([this, &warnings] { warnings_ = &warnings; });
}

void TrueDepthReceiver::halt(std::chrono::milliseconds limit) {
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  onLoop([this, stopped] {
    stopListening();
    stopped->set_value();
  });
  done.wait_for(limit);
}

void TrueDepthReceiver::listen(uint16_t port) {
  QUORVEL_ON_LOOP(loop_);
  auto opened = network_.open(port);
  if (auto* failed = std::get_if<DatagramNetwork::CreateFailed>(&opened)) {
    listenerUnavailable(failed->error);
  } else if (auto* unbound = std::get_if<DatagramNetwork::BindFailed>(&opened)) {
    listenFailed(port, unbound->error);
  } else {
    listening(std::move(std::get<std::unique_ptr<DatagramSocket>>(opened)));
  }
}

// One fallback to a system-chosen port per start; after it, or on port 0, the bare error.
void TrueDepthReceiver::listenFailed(uint16_t port, const std::string& error) {
  diagnostics().warning("truedepth",
                        [&] { return "UDP port " + std::to_string(port) + ": " + error; });
  if (port != 0 && !triedFallback_) {
    triedFallback_ = true;
    events_.notify(Notice::udpPortFallback, {{"port", std::to_string(port)}, {"error", error}});
    listen(0);
    return;
  }
  events_.emit(tdListenFailedEvent(Notice::udpPortTaken, error));
}

void TrueDepthReceiver::listenerUnavailable(const std::string& error) {
  diagnostics().error("truedepth", [&] { return "no UDP listener: " + error; });
  events_.emit(tdListenFailedEvent(Notice::listenerUnavailable, error));
}

bool TrueDepthReceiver::watch(const DatagramSocket& socket) {
  try {
    socketWatch_ = loop_.watchReadable(socket.fd(), [this] { drain(); });
    return true;
  } catch (const std::exception& error) {
    // Out of descriptors or memory: a socket nobody watches would only swallow datagrams.
    listenerUnavailable(failureText(error));
    return false;
  }
}

void TrueDepthReceiver::listening(std::unique_ptr<DatagramSocket> socket) {
  if (!watch(*socket)) return;
  socket_ = std::move(socket);
  const uint16_t port = socket_->boundPort();
  diagnostics().info("truedepth", [&] {
    return "listening on UDP port " + std::to_string(port) + " (asked for " +
           std::to_string(wantPort_) + "), name " + quotedText(wantName_);
  });
  events_.emit(tdListeningEvent(port, wantName_));
  advertise(port);
}

void TrueDepthReceiver::advertise(uint16_t port) {
  // A name that advertises as nothing (a NUL first) goes out as an empty one would: as the
  // computer's; "td_listen" still carries the name asked for.
  std::string advertised = serviceInstanceName(wantName_);
  if (advertised.empty()) advertised = serviceInstanceName(computerName_());
  advertiser_.publish(
      advertised, kTrueDepthServiceType, port,
      {.registered =
           [this](const std::string& name) {
             diagnostics().info("truedepth",
                                [&] { return "DNS-SD: advertised as " + quotedText(name); });
             events_.emit(tdServiceEvent(name));
           },
       .unavailable =
           [this](const std::string& reason) {
             diagnostics().info("truedepth",
                                [&] { return "DNS-SD: no advertisement (" + reason + ")"; });
             events_.notify(Notice::advertisingUnavailable, {{"reason", reason}});
           }});
}

void TrueDepthReceiver::stopListening() {
  advertiser_.withdraw();
  if (socket_) endLossEpisode();
  heldBack_ = false;
  reportedDrops_ = 0;  // the next socket counts its own
  socketWatch_.reset();
  socket_.reset();
  lastSeen_.clear();
  sweeper_.reset();
}

void TrueDepthReceiver::startSweeper() {
  try {
    sweeper_ = loop_.every(kSweepPeriod, kSweepPeriod, [this] { sweep(); });
  } catch (const std::exception&) {
    // Without a sweeper silent peers are only kept longer; the start has reported already.
  }
}

void TrueDepthReceiver::sweep() {
  QUORVEL_ON_LOOP(loop_);
  const double now = loop_.now();
  std::erase_if(lastSeen_, [now](const auto& peer) {
    const bool silent = now - peer.second > kIdleLimit;
    if (silent) diagnostics().info("truedepth", [&] { return "peer " + peer.first + " swept"; });
    return silent;
  });
}

// The packets of one wake-up go to the writer as one batch of ready lines: one hand-off
// instead of one per datagram, and no general serialiser.
void TrueDepthReceiver::drain() {
  QUORVEL_ON_LOOP(loop_);
  if (heldBack_) return;
  std::string lines;
  int handled = 0;
  // The bound is looked at before each datagram is read, so it holds to one line.
  const std::size_t room = events_.boundedRoom();
  bool full = false;
  for (; socket_ && handled < kDatagramsPerWake; ++handled) {
    if (lines.size() >= room) {
      full = true;
      break;
    }
    auto datagram = socket_->receive();
    if (!datagram) break;
    forward(*datagram, lines);
  }
  if ((full || !lines.empty()) && !events_.emitBoundedLines(lines)) return holdBack();
  // The socket may hold datagrams it has already taken from the kernel, which its descriptor
  // no longer shows as readable: come back for them after the loop's other work.
  if (handled == kDatagramsPerWake) {
    onLoop([this] { drain(); });
  } else if (socket_) {
    endLossEpisode();
  }
}

void TrueDepthReceiver::holdBack() {
  heldBack_ = true;
  socketWatch_.reset();
  lossEpisode_ = true;
}

void TrueDepthReceiver::resume() {
  QUORVEL_ON_LOOP(loop_);
  if (!heldBack_ || !socket_) return;
  heldBack_ = false;
  if (!watch(*socket_)) return stopListening();
  drain();
}

void TrueDepthReceiver::endLossEpisode() {
  if (!lossEpisode_) return;
  lossEpisode_ = false;
  const uint64_t drops = socket_->dropped();
  if (drops > reportedDrops_) {
    diagnostics().warning("truedepth", [&] {
      return std::to_string(drops - reportedDrops_) +
             " datagrams dropped: the event output could not keep up";
    });
    events_.notify(Notice::datagramsDropped, {{"count", std::to_string(drops - reportedDrops_)}});
  }
  reportedDrops_ = drops;
}

// The first datagram from a new address and port makes it a peer, even an empty one; only
// non-empty datagrams keep it alive, and only valid UTF-8 reaches the parent.
void TrueDepthReceiver::forward(const DatagramSocket::Datagram& datagram, std::string& lines) {
  const double now = loop_.now();
  const auto [peer, arrived] = lastSeen_.try_emplace(datagram.peer, now);
  if (arrived)
    diagnostics().info("truedepth", [&] { return "peer " + datagram.peer + " arrived"; });
  if (datagram.bytes.empty()) return;
  peer->second = now;
  if (isValidUtf8(datagram.bytes)) appendPacketLine(lines, datagram.peer, datagram.bytes);
}

}  // namespace quorvel
