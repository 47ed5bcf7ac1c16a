#include "input_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace quorvel::monitor {
namespace {

// The signal handler's only way to reach the loop: one byte on a pipe that poll watches.
int signalPipe[2] = {-1, -1};

void onEndSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void catchEndSignals() {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

Readiness waitForInput(int bridgeOutput, std::chrono::milliseconds timeout) {
  std::array<pollfd, 3> watched{
      {{STDIN_FILENO, POLLIN, 0}, {bridgeOutput, POLLIN, 0}, {signalPipe[0], POLLIN, 0}}};
  Readiness ready;
  const int count = ::poll(watched.data(), watched.size(), static_cast<int>(timeout.count()));
  if (count < 0) {
    // A signal: SIGWINCH comes to curses as a key (KEY_RESIZE) at the next read.
    ready.keys = errno == EINTR;
  } else {
    ready.keys = watched[0].revents != 0;
    // The terminal went away: nobody is left to press "q".
    ready.endAsked = (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    ready.bridge = watched[1].revents != 0;
  }
  if (watched[2].revents != 0 || count < 0) {
    char drained[16];
    while (::read(signalPipe[0], drained, sizeof drained) > 0) ready.endAsked = true;
  }
  return ready;
}

}  // namespace quorvel::monitor
