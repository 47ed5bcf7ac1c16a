#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "channel/command_warnings.h"
#include "channel/event_sink.h"
#include "loop/event_loop.h"
#include "loop/liveness.h"
#include "truedepth/datagram_socket.h"
#include "truedepth/service_advertiser.h"

namespace quorvel {

// The DNS-SD service type the phone app browses for, and the UDP port it is advertised on
// unless "td_start" names another.
inline constexpr const char* kTrueDepthServiceType = "_quorvel._udp";
inline constexpr uint16_t kTrueDepthDefaultPort = 47650;

// The bridge's end of the eye-tracking link: one UDP socket that every phone sends to, its
// DNS-SD advertisement, and the peers it has heard from. Lives on its own loop; the public
// operations may be called from any thread and run on that loop in call order.
class TrueDepthReceiver {
 public:
  static constexpr double kSweepPeriod = 5.0;  // seconds between idle-peer sweeps
  static constexpr double kIdleLimit = 15.0;   // seconds: a peer silent longer is dropped

  TrueDepthReceiver(EventLoop& loop, EventSink& events, DatagramNetwork& network,
                    ServiceAdvertiser& advertiser, std::function<std::string()> computerName);
  ~TrueDepthReceiver();
  TrueDepthReceiver(const TrueDepthReceiver&) = delete;
  TrueDepthReceiver& operator=(const TrueDepthReceiver&) = delete;

  // Restarts listening: no port means kTrueDepthDefaultPort, 0 any port; no or an empty name means
  // the computer name.
  void start(std::optional<uint16_t> port, std::optional<std::string> name);
  void stop();
  // Sends text as one datagram to a peer that is currently registered; otherwise nothing.
  void send(std::string ep, std::string text);
  // Strict mode: a "td_send" that reached no phone is warned of there.
  void warnInto(CommandWarnings& warnings);
  // For the exit: stops listening (the socket closed, nothing more forwarded, nothing
  // reported) and waits until that has happened on the receiver's loop, at most `limit`.
  void halt(std::chrono::milliseconds limit);

 private:
  void onLoop(std::function<void()> task);
  void listen(uint16_t port);
  void listenFailed(uint16_t port, const std::string& error);
  void listening(std::unique_ptr<DatagramSocket> socket);
  void listenerUnavailable(const std::string& error);
  // Watches the socket for datagrams; on failure says so ("td_listen") and returns false.
  bool watch(const DatagramSocket& socket);
  void advertise(uint16_t port);
  void stopListening();
  void startSweeper();
  void sweep();
  void drain();
  // The writer holds as much of the network's lines as it may: the socket is not read until
  // it has caught up, and the system drops what its buffer cannot take meanwhile.
  void holdBack();
  void resume();
  // Once the socket has been read dry after being held back: one notice of what the system
  // dropped since the last one.
  void endLossEpisode();
  // Appends the "td_pkt" line of one datagram, if it earns one; keeps the sender's last-seen
  // time.
  void forward(const DatagramSocket::Datagram& datagram, std::string& lines);

  EventLoop& loop_;
  EventSink& events_;
  DatagramNetwork& network_;
  ServiceAdvertiser& advertiser_;
  std::function<std::string()> computerName_;

  std::unique_ptr<DatagramSocket> socket_;
  std::unique_ptr<EventLoop::Handle> socketWatch_;
  // Peer key to when it was accepted or last sent a non-empty datagram (loop seconds).
  std::unordered_map<std::string, double> lastSeen_;
  std::unique_ptr<EventLoop::Handle> sweeper_;
  uint16_t wantPort_ = kTrueDepthDefaultPort;
  std::string wantName_;
  bool triedFallback_ = false;
  CommandWarnings* warnings_ = &noCommandWarnings();
  bool heldBack_ = false;       // not watching the socket until the writer has room
  bool lossEpisode_ = false;    // held back since the socket was last read dry
  uint64_t reportedDrops_ = 0;  // of the socket's drops, those a notice has counted
  // Tasks posted to the loop do nothing once the receiver is gone.
  Liveness alive_;
};

}  // namespace quorvel
