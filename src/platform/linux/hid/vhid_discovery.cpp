#include "platform/linux/hid/vhid_discovery.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "channel/diagnostics.h"
#include "loop/loop_affinity.h"
#include "platform/linux/hid/hid_report_channel.h"
#include "platform/linux/process/process.h"

namespace quorvel::platform {
using Json = nlohmann::json;

namespace {

constexpr mode_t kSocketMode = 0600;
constexpr mode_t kSocketUmask = 0177;  // so the node is never reachable by others, not even briefly
constexpr int kListenBacklog = 16;
constexpr double kAcceptRetrySeconds = 0.5;  // after running out of descriptors
// How often a path whose owner cannot be watched (its backlog full, say) is looked at again.
constexpr double kOwnerRetrySeconds = 0.5;
// The trouble of a path that cannot be listened on, from the errno of the step that failed.
HidTrouble unavailableFor(const std::string& path, int error) {
  if (error == EEXIST) return {.problem = HidProblem::virtualPathTaken, .path = path};
  if (error == EADDRINUSE) return {.problem = HidProblem::virtualSocketInUse, .path = path};
  return {.problem = HidProblem::virtualSocketUnavailable,
          .path = path,
          .reason = std::strerror(error)};
}

std::string englishOf(int error) {
  if (error == EEXIST) return "another kind of file is there";
  if (error == EADDRINUSE) return "another process listens there";
  return std::strerror(error);
}

// Whether something listens at the socket path: a bridge still running there must keep it.
// Its connection stays open in `owner` (-1 when its backlog is full), to see when it goes.
bool someoneListens(const sockaddr_un& address, int& owner) {
  owner = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (owner < 0) return false;
  const int connected =
      ::connect(owner, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // A full backlog (EAGAIN) is a listener too; only a refusal means the file is stale.
  const bool listening = connected == 0 || errno == EAGAIN;
  if (connected != 0) {
    ::close(owner);
    owner = -1;
  }
  return listening;
}

// At exit the socket file goes, unless another file has taken its place meanwhile.
void removeAtExit(const std::string& path) {
  struct stat made {};
  if (::lstat(path.c_str(), &made) != 0) return;
  atExitNow([path, device = made.st_dev, inode = made.st_ino] {
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode)
      ::unlink(path.c_str());
  });
}


template <typename Integer>
bool readInteger(const Json& object, const char* key, bool required, std::optional<Integer>& out) {
  const auto found = object.find(key);
  if (found == object.end()) return !required;
  if (!found->is_number_integer()) return false;
  if (found->is_number_unsigned()) {
    const auto value = found->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<Integer>::max())) return false;
    out = static_cast<Integer>(value);
    return true;
  }
  const auto value = found->get<int64_t>();
  if (value < std::numeric_limits<Integer>::min() || value > std::numeric_limits<Integer>::max())
    return false;
  out = static_cast<Integer>(value);
  return true;
}

bool readText(const Json& object, const char* key, std::optional<std::string>& out) {
  const auto found = object.find(key);
  if (found == object.end()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// "usb" or "bluetooth"; absent means Bluetooth.
bool readBus(const Json& object, HidBus& out) {
  const auto found = object.find("bus");
  if (found == object.end()) return true;
  if (*found == "usb") {
    out = HidBus::usb;
  } else if (*found == "bluetooth") {
    out = HidBus::bluetooth;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::optional<HidDeviceInfo> parseVirtualDeviceDescription(std::span<const uint8_t> message) {
  const Json object =
      Json::parse(message.begin(), message.end(), nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  std::optional<uint16_t> vendor;
  std::optional<uint16_t> product;
  HidDeviceInfo info;
  if (!readInteger(object, "vendor", true, vendor) ||
      !readInteger(object, "product", true, product) || !readText(object, "name", info.product) ||
      !readText(object, "serial", info.serial) ||
      !readInteger(object, "location", false, info.location) || !readBus(object, info.bus)) {
    return std::nullopt;
  }
  // A location is a port number; a negative one would become a huge hexadecimal id.
  if (info.location && *info.location < 0) return std::nullopt;
  info.vendorId = *vendor;
  info.productId = *product;
  return info;
}

// The opened device: the connection's channel, shared with the source, which keeps watching it
// for the removal.
class VirtualHidDevice final : public HidDevice {
 public:
  explicit VirtualHidDevice(std::shared_ptr<HidReportChannel> channel)
      : channel_(std::move(channel)) {}
  ~VirtualHidDevice() override { channel_->onInputReport(nullptr); }
  void onInputReport(ReportHandler handler) override {
    channel_->onInputReport(std::move(handler));
  }
  void writeOutputReport(std::span<const uint8_t> report) override {
    channel_->writeOutputReport(report);
  }

 private:
  std::shared_ptr<HidReportChannel> channel_;
};

VirtualHidDiscovery::VirtualHidDiscovery(EventLoop& loop, std::string path)
    : loop_(loop), path_(std::move(path)) {}

VirtualHidDiscovery::~VirtualHidDiscovery() {
  alive_.end();
  closeOwner();
  connections_.clear();
  listenWatch_.reset();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(path_.c_str());
  }
}

void VirtualHidDiscovery::start(Arrived arrived, Removed removed, Troubled troubled) {
  QUORVEL_ON_LOOP(loop_);
  arrived_ = std::move(arrived);
  removed_ = std::move(removed);
  troubled_ = std::move(troubled);
  takePath();
}

// A live owner (another bridge, maybe one still exiting) keeps the path until it goes: then
// this one takes it over, at once when its connection to the owner ends.
void VirtualHidDiscovery::takePath() {
  closeOwner();
  const int error = listen();
  if (error == 0) {
    diagnostics().info("vhid", [&] { return "listening for virtual controllers at " + path_; });
    watchListener();
    return;
  }
  if (!awaitingOwner_ || error != EADDRINUSE) {
    diagnostics().warning("vhid", [&] {
      return "virtual HID socket " + path_ + " not taken: " + englishOf(error);
    });
    troubled_(unavailableFor(path_, error));
  }
  awaitingOwner_ = error == EADDRINUSE;
  if (!awaitingOwner_) return;
  if (ownerFd_ >= 0) {
    ownerWatch_ = loop_.watchReadable(ownerFd_, [this] { ownerLeft(); });
  } else {
    ownerRetry_ = loop_.after(kOwnerRetrySeconds, [this] { takePath(); });
  }
}

// The connection to the owner has ended: it has gone, or it only closed the connection, and
// then it is looked at again no sooner than a retry's time after the last such end.
void VirtualHidDiscovery::ownerLeft() {
  closeOwner();
  const double now = loop_.now();
  const bool again = lastOwnerLeft_ && now - *lastOwnerLeft_ < kOwnerRetrySeconds;
  lastOwnerLeft_ = now;
  if (!again) return takePath();
  ownerRetry_ = loop_.after(kOwnerRetrySeconds, [this] { takePath(); });
}

void VirtualHidDiscovery::closeOwner() {
  ownerWatch_.reset();
  if (ownerFd_ >= 0) ::close(ownerFd_);
  ownerFd_ = -1;
}

void VirtualHidDiscovery::watchListener() {
  listenWatch_ = loop_.watchReadable(listenFd_, [this] { accept(); });
}

// 0, or the errno of the step that failed (EEXIST: another kind of file holds the path,
// EADDRINUSE: a live socket does).
int VirtualHidDiscovery::listen() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.empty() || path_.size() >= sizeof(address.sun_path)) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);

  struct stat existing {};
  if (::lstat(path_.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return EEXIST;
    if (someoneListens(address, ownerFd_)) return EADDRINUSE;
    ::unlink(path_.c_str());  // left behind by an earlier run
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const mode_t previousMask = ::umask(kSocketUmask);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const int bindError = errno;
  ::umask(previousMask);
  if (bound != 0 || ::chmod(path_.c_str(), kSocketMode) != 0 || ::listen(fd, kListenBacklog) != 0) {
    const int error = bound != 0 ? bindError : errno;
    ::close(fd);
    return error;
  }
  listenFd_ = fd;
  removeAtExit(path_);
  return 0;
}

void VirtualHidDiscovery::accept() {
  QUORVEL_ON_LOOP(loop_);
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // Out of descriptors or memory, the pending connection stays and the socket stays readable:
    // look again a little later instead of spinning on it.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      listenWatch_.reset();
      acceptRetry_ = loop_.after(kAcceptRetrySeconds, [this] { watchListener(); });
    }
    return;
  }
  const uint64_t id = nextId_++;
  auto channel =
      std::make_shared<HidReportChannel>(loop_, fd, alive_.guard([this, id] { disconnected(id); }));
  channel->onInputReport([this, id](std::span<const uint8_t> message) { describe(id, message); });
  connections_[id].channel = std::move(channel);
}

void VirtualHidDiscovery::describe(uint64_t id, std::span<const uint8_t> message) {
  auto& connection = connections_.at(id);
  // A cut description could still parse as a different device; say why it is refused.
  if (const std::size_t size = connection.channel->lastMessageSize();
      size > HidReportChannel::kMaxReportBytes) {
    diagnostics().warning("vhid", [&] {
      return "a virtual device's description of " + std::to_string(size) +
             " bytes is too long; closed";
    });
    troubled_({.problem = HidProblem::virtualDescriptionTooLong,
               .status = static_cast<int64_t>(size),
               .limit = static_cast<int64_t>(HidReportChannel::kMaxReportBytes)});
    connections_.erase(id);
    return;
  }
  auto info = parseVirtualDeviceDescription(message);
  if (!info) {
    connections_.erase(id);
    return;
  }
  info->devicePath = path_ + "#" + std::to_string(id);
  connection.info = *info;
  // Until the device is opened its reports go nowhere; the channel still sees the close.
  connection.channel->onInputReport(nullptr);
  arrived_(*info, [this, id] { return open(id); });
}

std::variant<std::unique_ptr<HidDevice>, int> VirtualHidDiscovery::open(uint64_t id) {
  QUORVEL_ON_LOOP(loop_);
  const auto found = connections_.find(id);
  if (found == connections_.end() || found->second.channel->gone()) return -ENODEV;
  if (found->second.opened) return -EBUSY;
  found->second.opened = true;
  return std::make_unique<VirtualHidDevice>(found->second.channel);
}

void VirtualHidDiscovery::disconnected(uint64_t id) {
  QUORVEL_ON_LOOP(loop_);
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  const auto info = found->second.info;
  connections_.erase(found);
  if (info) removed_(*info);
}

}  // namespace quorvel::platform
