// quorvel-monitor: starts the bridge as its parent and shows what it reports, live, in the
// terminal; keys send it commands for the selected controller, the receiver and speech.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bridge_child.h"
#include "input_wait.h"
#include "monitor_options.h"
#include "monitor_screen.h"
#include "monitor_session.h"
#include "platform/linux/process/process.h"

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

using namespace quorvel::monitor;
using std::chrono::milliseconds;

constexpr int kFailure = 1;
constexpr int kUsageError = 2;
constexpr double kFrameSeconds = 1.0 / 30;  // at most 30 redraws a second
// Rates and peers age without any event: the screen is redrawn at least this often.
constexpr double kRefreshSeconds = 1.0;
// The bridge exits at once on "quit"; a parent that reads on is never held up longer than
// its shutdown takes.
constexpr milliseconds kQuitLimit{3000};
constexpr milliseconds kDeadBridgeLimit{1000};

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string defaultBridge() {
  const auto self = quorvel::platform::executablePath();
  if (!self) return "quorvel-bridge";
  const auto slash = self->rfind('/');
  return (slash == std::string::npos ? std::string() : self->substr(0, slash + 1)) +
         "quorvel-bridge";
}

milliseconds until(double due, double now) {
  return milliseconds(static_cast<long>(std::max(0.0, std::ceil((due - now) * 1000))));
}

enum class Ending { quit, bridgeEnded };

// The screen's life: keys to commands, bridge lines to the model, redraws paced.
Ending run(BridgeChild& bridge, MonitorSession& session, Terminal& terminal) {
  const auto send = [&](const std::vector<std::string>& lines) {
    for (const auto& line : lines) bridge.writeLine(line);
  };
  double lastDraw = -1;
  double nextRefresh = 0;
  bool dirty = true;
  for (;;) {
    double now = secondsNow();
    send(session.tick(now));
    if (now >= nextRefresh) {
      dirty = true;
      nextRefresh = now + kRefreshSeconds;
    }
    if (dirty && now - lastDraw >= kFrameSeconds) {
      terminal.draw(session, now);
      lastDraw = now;
      dirty = false;
    }
    double due = nextRefresh;
    if (dirty) due = std::min(due, lastDraw + kFrameSeconds);
    if (const auto renewal = session.nextDue()) due = std::min(due, *renewal);
    const Readiness ready = waitForInput(bridge.outputFd(), until(due, now));
    now = secondsNow();
    if (ready.keys) {
      bool resized = false;
      for (const Key key : terminal.keys(resized)) send(session.press(key, now));
      dirty = true;
    }
    if (ready.endAsked && !session.quitting()) send(session.press(Key::quit, now));
    if (session.quitting()) return Ending::quit;
    if (ready.bridge) {
      bool ended = false;
      for (const auto& line : bridge.readLines(ended)) send(session.read(line, now));
      dirty = true;
      if (ended) return Ending::bridgeEnded;
    }
  }
}

// After "quit": the bridge's last lines are read (so that it is never held up writing them)
// until its output ends, then its exit status.
int waitForQuit(BridgeChild& bridge) {
  const double deadline = secondsNow() + std::chrono::duration<double>(kQuitLimit).count();
  bool ended = false;
  while (!ended && secondsNow() < deadline) {
    waitForInput(bridge.outputFd(), until(deadline, secondsNow()));
    bridge.readLines(ended);
  }
  return bridge.waitForExit(ended ? kQuitLimit : milliseconds(0));
}

int monitor(int argc, char** argv) {
  const auto parsed = parseOptions(argc, argv);
  if (std::holds_alternative<ShowHelp>(parsed)) {
    std::cout << kUsage;
    return 0;
  }
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    std::cerr << "quorvel-monitor: " << *problem << "\n(see --help)\n";
    return kUsageError;
  }
  const auto& options = std::get<Options>(parsed);
  catchEndSignals();

  std::string whyNot;
  auto bridge = BridgeChild::start(options.bridge.value_or(defaultBridge()), whyNot);
  if (!bridge) {
    std::cerr << "quorvel-monitor: cannot start the bridge: " << whyNot << "\n";
    return kFailure;
  }
  auto sessionOptions = options.session;
  sessionOptions.chineseNotices =
      prefersChinese({.all = variable("LC_ALL"),
                      .messages = variable("LC_MESSAGES"),
                      .lang = variable("LANG")});
  MonitorSession session(sessionOptions);
  auto terminal = Terminal::open();
  if (!terminal) {
    for (const auto& line : session.press(Key::quit, secondsNow())) bridge->writeLine(line);
    waitForQuit(*bridge);
    std::cerr << "quorvel-monitor: cannot draw on this terminal (is TERM set?)\n";
    return kFailure;
  }
  const Ending ending = run(*bridge, session, *terminal);
  terminal.reset();  // the screen is given back before anything is said on it
  if (ending == Ending::bridgeEnded) {
    const int status = bridge->waitForExit(kDeadBridgeLimit);
    std::cerr << "quorvel-monitor: the bridge " << describeExit(status) << "\n";
    return kFailure;
  }
  const int status = waitForQuit(*bridge);
  if (exitedCleanly(status)) return 0;
  std::cerr << "quorvel-monitor: after \"quit\" the bridge " << describeExit(status) << "\n";
  return kFailure;
}

}  // namespace

int main(int argc, char** argv) {
  // Out of memory, say: the terminal is given back on the way out and the reason shown.
  try {
    return monitor(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "quorvel-monitor: " << error.what() << "\n";
    return kFailure;
  }
}
