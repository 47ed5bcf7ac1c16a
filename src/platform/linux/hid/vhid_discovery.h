#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "hid/hid.h"
#include "loop/event_loop.h"
#include "loop/liveness.h"

namespace quorvel::platform {

class HidReportChannel;

// Devices that connect to a Unix-domain SOCK_SEQPACKET socket instead of being plugged in: for
// tests, benchmarks and developers without a controller. Each accepted connection is one
// device. Its first message describes it as a JSON object {"vendor": int, "product": int,
// "name": string, "serial": string, "location": int >= 0, "bus": "usb" | "bluetooth"} (all
// but vendor and product optional; no bus means Bluetooth) of at most 512 bytes (a longer one
// is logged); anything else closes the connection. Every later message is one input report, every
// output report one message, and closing the connection removes the device. The socket is created
// with mode 0600; a stale socket file already at the path is replaced, while any other file is
// left alone and the source stays off (logged). A socket that another process still listens on
// (a bridge still exiting, say) is logged too, and taken over as soon as that process goes.
// The socket file is removed when the process exits.
class VirtualHidDiscovery final : public HidDiscovery {
 public:
  VirtualHidDiscovery(EventLoop& loop, std::string path);
  ~VirtualHidDiscovery() override;
  VirtualHidDiscovery(const VirtualHidDiscovery&) = delete;
  VirtualHidDiscovery& operator=(const VirtualHidDiscovery&) = delete;

  // A socket that cannot be listened on is reported as trouble; real devices still work.
  void start(Arrived arrived, Removed removed, Troubled troubled) override;

 private:
  struct Connection {
    std::shared_ptr<HidReportChannel> channel;
    std::optional<HidDeviceInfo> info;  // set by the first message
    bool opened = false;
  };

  int listen();
  void takePath();
  void ownerLeft();
  void closeOwner();
  void watchListener();
  void accept();
  void describe(uint64_t id, std::span<const uint8_t> message);
  void disconnected(uint64_t id);
  std::variant<std::unique_ptr<HidDevice>, int> open(uint64_t id);

  EventLoop& loop_;
  std::string path_;
  Arrived arrived_;
  Removed removed_;
  Troubled troubled_;
  int listenFd_ = -1;
  std::unique_ptr<EventLoop::Handle> listenWatch_;
  // While another process listens at the path: a connection to it, which ends when it goes.
  int ownerFd_ = -1;
  std::unique_ptr<EventLoop::Handle> ownerWatch_;
  std::unique_ptr<EventLoop::Handle> ownerRetry_;
  bool awaitingOwner_ = false;
  std::optional<double> lastOwnerLeft_;
  std::unique_ptr<EventLoop::Handle> acceptRetry_;
  uint64_t nextId_ = 0;
  std::map<uint64_t, Connection> connections_;
  // Lets late close notices from opened devices see that this object is gone.
  Liveness alive_;
};

// The description a virtual device sends first, or nothing when the message is not one.
std::optional<HidDeviceInfo> parseVirtualDeviceDescription(std::span<const uint8_t> message);

}  // namespace quorvel::platform
