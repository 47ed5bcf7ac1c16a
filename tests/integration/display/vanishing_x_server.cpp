#include "vanishing_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvel::test {
namespace {

constexpr int kFirstDisplay = 900;  // far above what Xvfb -displayfd picks on a test machine
constexpr int kDisplaysTried = 50;
constexpr int kClientWaitMs = 1000;

// Little-endian, as the client's byte-order byte 'l' asks.
void put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value));
  put16(out, static_cast<uint16_t>(value >> 16));
}

// The core protocol's connection setup reply, "Success": one 640x480 screen of depth 24 with
// one TrueColor visual, and the pixmap formats of depths 1 and 24.
std::vector<uint8_t> setupReply() {
  constexpr uint32_t kRoot = 0x100;
  constexpr uint32_t kColormap = 0x20;
  constexpr uint32_t kVisual = 0x21;
  std::vector<uint8_t> data;
  put32(data, 1);           // release
  put32(data, 0x00200000);  // resource-id base
  put32(data, 0x001FFFFF);  // resource-id mask
  put32(data, 0);           // motion buffer size
  put16(data, 4);           // vendor length
  put16(data, 0xFFFF);      // maximum request length
  for (const uint8_t byte : {1, 2, 0, 0, 32, 32, 8, 255}) data.push_back(byte);
  put32(data, 0);  // unused
  for (const char c : {'t', 'e', 's', 't'}) data.push_back(static_cast<uint8_t>(c));
  for (const uint8_t depth : {1, 24}) {
    data.push_back(depth);
    data.push_back(depth == 1 ? 1 : 32);  // bits per pixel
    data.push_back(32);                   // scanline pad
    data.insert(data.end(), 5, 0);
  }
  put32(data, kRoot);
  put32(data, kColormap);
  put32(data, 0xFFFFFF);  // white
  put32(data, 0);         // black
  put32(data, 0);         // current input masks
  for (const uint16_t size : {640, 480, 169, 127, 1, 1}) put16(data, size);
  put32(data, kVisual);
  for (const uint8_t byte : {0, 0, 24, 1}) data.push_back(byte);  // stores, unders, depth, depths
  data.push_back(24);
  data.push_back(0);
  put16(data, 1);  // visuals
  put32(data, 0);
  put32(data, kVisual);
  data.push_back(4);  // TrueColor
  data.push_back(8);  // bits per RGB value
  put16(data, 256);
  put32(data, 0xFF0000);
  put32(data, 0x00FF00);
  put32(data, 0x0000FF);
  put32(data, 0);

  std::vector<uint8_t> reply{1, 0};
  put16(reply, 11);
  put16(reply, 0);
  put16(reply, static_cast<uint16_t>(data.size() / 4));
  reply.insert(reply.end(), data.begin(), data.end());
  return reply;
}

bool readable(int fd, int timeoutMs) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, timeoutMs) == 1;
}

}  // namespace

VanishingXServer::VanishingXServer() {
  ::mkdir("/tmp/.X11-unix", 01777);
  for (int number = kFirstDisplay; number < kFirstDisplay + kDisplaysTried; ++number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 4) == 0) {
      listenFd_ = fd;
      path_ = path;
      name_ = ":" + std::to_string(number);
      break;
    }
    ::close(fd);
  }
  if (listenFd_ < 0) return;
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { serve(); });
}

VanishingXServer::~VanishingXServer() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(path_.c_str());
  }
  if (stopFd_ >= 0) ::close(stopFd_);
}

void VanishingXServer::serve() {
  const auto reply = setupReply();
  while (true) {
    std::array<pollfd, 2> ready{pollfd{listenFd_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}};
    if (::poll(ready.data(), ready.size(), -1) < 0 || ready[1].revents != 0) return;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // The client's prefix (byte order, version, authorisation): its contents do not matter.
    if (readable(client, kClientWaitMs)) {
      uint8_t prefix[256];
      (void)!::recv(client, prefix, sizeof prefix, 0);
      (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::close(client);
    ++connections_;
  }
}

}  // namespace quorvel::test
