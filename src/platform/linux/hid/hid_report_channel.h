#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "hid/hid.h"
#include "loop/event_loop.h"

namespace quorvel::platform {

// One message-oriented fd that carries HID reports: a /dev/hidrawN node or a SOCK_SEQPACKET
// connection. Both keep report boundaries, so one read is one report and one write one output
// report. The fd is watched on the given loop; a read of 0 or a failed read or write means the
// device has gone, which is reported once, later on the loop (never from inside a caller's
// writeOutputReport, so the owner may destroy the channel in its removal handler).
class HidReportChannel final : public HidDevice {
 public:
  using Gone = std::function<void()>;

  // Reports larger than this are truncated by the read, like a short buffer on hidraw.
  static constexpr std::size_t kMaxReportBytes = 512;

  // Takes ownership of fd (closed on destruction); it should be non-blocking.
  HidReportChannel(EventLoop& loop, int fd, Gone gone);
  ~HidReportChannel() override;
  HidReportChannel(const HidReportChannel&) = delete;
  HidReportChannel& operator=(const HidReportChannel&) = delete;

  // Reports that arrive while no handler is set are read and dropped.
  void onInputReport(ReportHandler handler) override;
  void writeOutputReport(std::span<const uint8_t> report) override;
  bool gone() const { return gone_; }
  // The size of the message just handed to the handler as it was sent, when it was larger than
  // kMaxReportBytes and so was cut (known on sockets only; a hidraw read cannot tell).
  std::size_t lastMessageSize() const { return lastMessageSize_; }

 private:
  void readOne();
  void markGone();

  EventLoop& loop_;
  int fd_;
  bool isSocket_;
  Gone goneCallback_;
  bool gone_ = false;
  std::size_t lastMessageSize_ = 0;
  ReportHandler handler_;
  std::unique_ptr<EventLoop::Handle> watch_;
};

// Opens a hidraw node read-write for shared use: the fd, or the negative errno.
int openHidNode(const char* path);

}  // namespace quorvel::platform
