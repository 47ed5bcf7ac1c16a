#include "platform/linux/process/termination_signals.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>

namespace quorvel::platform {
namespace {

constexpr std::array kCaught = {SIGTERM, SIGINT, SIGHUP};

// The handlers' only state: the descriptor, set before they are installed and never changed
// after, and the latest signal.
volatile sig_atomic_t signalFd = -1;
volatile sig_atomic_t lastSignal = 0;

extern "C" void noteSignal(int signal) {
  const int savedErrno = errno;  // the interrupted code may be about to read it
  lastSignal = signal;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(signalFd, &one, sizeof one);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  readFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (readFd_ < 0) return;
  signalFd = readFd_;
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // Restarted system calls spare every other thread an EINTR; a second signal of the same kind
  // finds the default action again.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (const int signal : kCaught) ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (readFd_ < 0) return;
  for (const int signal : kCaught) std::signal(signal, SIG_DFL);
  ::close(readFd_);
}

std::optional<int> TerminationSignals::take() {
  uint64_t count = 0;
  if (readFd_ < 0 || ::read(readFd_, &count, sizeof count) != sizeof count) return std::nullopt;
  return static_cast<int>(lastSignal);
}

}  // namespace quorvel::platform
