#include "platform/linux/hid/hid_report_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "loop/loop_affinity.h"

namespace quorvel::platform {
namespace {

bool isSocketFd(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// The errors of a write to a device that is no longer there (a removed hidraw node, a closed
// peer). Any other failure loses only that report, which callers cover by repetition.
bool deviceRemoved(int error) {
  return error == ENODEV || error == ENXIO || error == EPIPE || error == ECONNRESET ||
         error == ENOTCONN || error == ESHUTDOWN || error == EBADF;
}

}  // namespace

HidReportChannel::HidReportChannel(EventLoop& loop, int fd, Gone gone)
    : loop_(loop), fd_(fd), isSocket_(isSocketFd(fd)), goneCallback_(std::move(gone)) {
  watch_ = loop_.watchReadable(fd_, [this] { readOne(); });
}

HidReportChannel::~HidReportChannel() {
  watch_.reset();
  ::close(fd_);
}

void HidReportChannel::onInputReport(ReportHandler handler) {
  QUORVEL_ON_LOOP(loop_);
  handler_ = std::move(handler);
}

void HidReportChannel::writeOutputReport(std::span<const uint8_t> report) {
  QUORVEL_ON_LOOP(loop_);
  if (gone_ || report.empty()) return;
  while (true) {
    // MSG_NOSIGNAL: a peer that has closed must not raise SIGPIPE in whoever hosts us.
    const ssize_t written = isSocket_ ? ::send(fd_, report.data(), report.size(), MSG_NOSIGNAL)
                                      : ::write(fd_, report.data(), report.size());
    if (written >= 0) return;
    if (errno == EINTR) continue;
    if (deviceRemoved(errno)) markGone();
    return;
  }
}

void HidReportChannel::readOne() {
  QUORVEL_ON_LOOP(loop_);
  std::array<uint8_t, kMaxReportBytes> buffer{};
  // MSG_TRUNC: a socket says how long the message really was, even when it was cut.
  const ssize_t count = isSocket_ ? ::recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC)
                                  : ::read(fd_, buffer.data(), buffer.size());
  if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (count <= 0) {
    markGone();
    return;
  }
  lastMessageSize_ = static_cast<std::size_t>(count);
  // Copy the handler: it may replace itself while it runs.
  if (auto handler = handler_)
    handler(std::span<const uint8_t>(buffer.data(), std::min(lastMessageSize_, buffer.size())));
}

void HidReportChannel::markGone() {
  if (gone_) return;
  gone_ = true;
  watch_.reset();
  handler_ = nullptr;
  if (goneCallback_) loop_.post(std::move(goneCallback_));
}

int openHidNode(const char* path) {
  const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

}  // namespace quorvel::platform
