#include "platform/linux/display/xrandr_displays.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loop/thread_name.h"

// Last: it defines min and max as macros, which no header may see.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace quorvel::platform {
namespace {

constexpr int kMonitorsMajor = 1;  // XRRGetMonitors needs RandR 1.5
constexpr int kMonitorsMinor = 5;
// Connector names of panels built into the computer.
constexpr std::array<std::string_view, 3> kInternalConnectors = {"eDP", "LVDS", "DSI"};

struct FreeMonitors {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};
struct FreeResources {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct FreeOutput {
  void operator()(XRROutputInfo* output) const { XRRFreeOutputInfo(output); }
};
struct FreeName {
  void operator()(char* name) const { XFree(name); }
};

// Requests for ids that vanished between two queries must not end the process, which is what
// Xlib's default error handler does.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
// Nor must a lost connection: the default I/O error handlers print and exit. The connection
// is marked broken instead (the exit handler's data) and opened afresh. A connection that breaks
// while XOpenDisplay is still setting it up has no exit handler of ours yet, and Xlib's would
// end the process: that open is left by a jump back to openDisplay (its few kB are lost).
thread_local std::jmp_buf* openingDisplay = nullptr;
int ignoreXIoError(Display*) {
  if (openingDisplay != nullptr) std::longjmp(*openingDisplay, 1);
  return 0;
}

// XOpenDisplay, or null when there is no server or it went away while the connection was set
// up. Nothing here has a destructor for the jump to skip.
Display* openDisplay(const char* server) {
  std::jmp_buf escape;
  if (setjmp(escape) != 0) {
    openingDisplay = nullptr;
    return nullptr;
  }
  openingDisplay = &escape;
  Display* display = XOpenDisplay(server);
  openingDisplay = nullptr;
  return display;
}

// Whether the server has closed its end of a connection that polls readable.
bool serverGone(int fd) {
  char byte;
  const ssize_t count = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}
void markBroken(Display*, void* broken) { *static_cast<bool*>(broken) = true; }
// A connection the server dropped must not reach Xlib's I/O error path (again): that path
// unlocks the connection's mutex twice. Marked as failed, as that path marks it, every Xlib
// call on it returns at once without a request or a wait, so XCloseDisplay only frees it.
void markFailed(Display* display) { display->flags = display->flags | XlibDisplayIOError; }

// The monitors of one query, read through a connection it does not own (none: no display).
class Monitors {
 public:
  explicit Monitors(Display* display) : display_(display) {
    if (!display_ || !hasMonitors()) return;
    monitors_.reset(XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count_));
    if (!monitors_) count_ = 0;
  }

  const XRRMonitorInfo* main() const {
    for (int i = 0; i < count_; ++i) {
      if (monitors_.get()[i].primary) return &monitors_.get()[i];
    }
    return count_ > 0 ? &monitors_.get()[0] : nullptr;
  }

  std::vector<const XRRMonitorInfo*> all() const {
    std::vector<const XRRMonitorInfo*> every;
    every.reserve(static_cast<std::size_t>(count_));
    for (int i = 0; i < count_; ++i) every.push_back(&monitors_.get()[i]);
    return every;
  }

  static uint32_t idOf(const XRRMonitorInfo& monitor) {
    return static_cast<uint32_t>(monitor.noutput > 0 ? monitor.outputs[0] : monitor.name);
  }

  bool builtin(const XRRMonitorInfo& monitor) const {
    const std::string name =
        monitor.noutput > 0 ? outputName(monitor.outputs[0]) : atomName(monitor.name);
    for (auto prefix : kInternalConnectors) {
      if (name.starts_with(prefix)) return true;
    }
    return false;
  }

  // The monitor's own name ("DP-1", or the output's for the monitor RandR makes of it).
  std::string name(const XRRMonitorInfo& monitor) const { return atomName(monitor.name); }

 private:
  bool hasMonitors() const {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XRRQueryExtension(display_, &eventBase, &errorBase) &&
           XRRQueryVersion(display_, &major, &minor) &&
           (major > kMonitorsMajor || (major == kMonitorsMajor && minor >= kMonitorsMinor));
  }

  std::string outputName(RROutput output) const {
    std::unique_ptr<XRRScreenResources, FreeResources> resources(
        XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_)));
    if (!resources) return {};
    std::unique_ptr<XRROutputInfo, FreeOutput> info(
        XRRGetOutputInfo(display_, resources.get(), output));
    return info && info->name ? std::string(info->name, static_cast<std::size_t>(info->nameLen))
                              : std::string();
  }

  std::string atomName(Atom atom) const {
    std::unique_ptr<char, FreeName> name(XGetAtomName(display_, atom));
    return name ? std::string(name.get()) : std::string();
  }

  Display* display_;
  std::unique_ptr<XRRMonitorInfo, FreeMonitors> monitors_;
  int count_ = 0;
};

}  // namespace

// The displays as last read from the server, the main one marked. Empty without an X display.
struct XrandrDisplays::Snapshot {
  std::vector<Entry> monitors;

  static Snapshot read(Display* display) {
    const Monitors found(display);
    const XRRMonitorInfo* main = found.main();
    Snapshot snapshot;
    for (const XRRMonitorInfo* monitor : found.all()) {
      snapshot.monitors.push_back(
          {.id = Monitors::idOf(*monitor),
           .name = found.name(*monitor),
           .main = monitor == main,
           .x = static_cast<double>(monitor->x),
           .y = static_cast<double>(monitor->y),
           .geometry = {.widthMm = static_cast<double>(monitor->mwidth),
                        .heightMm = static_cast<double>(monitor->mheight),
                        .widthPixels = static_cast<double>(monitor->width),
                        .heightPixels = static_cast<double>(monitor->height),
                        .builtin = found.builtin(*monitor)}});
    }
    return snapshot;
  }
};

// One X connection on a thread of its own, which keeps the snapshot up to date: it reads the
// monitors when it connects, again whenever RandR reports a change of outputs, CRTCs or the
// screen, and every kRefreshPeriod besides (RandR reports no change of the monitors that
// clients define, such as xrandr --setmonitor); it reconnects every kReconnectPeriod while
// there is no server. Queries read the snapshot and never wait for the
// server, so a hung or stopped one holds nothing up; the answer is then what was last known.
class XrandrDisplays::Watcher {
 public:
  Watcher() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Watcher() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // The snapshot, waiting for the first one until kFirstSnapshotLimit after the first query
  // that had to wait: every later query gets an answer at once, if an empty one.
  Snapshot snapshot() {
    std::unique_lock lock(mutex_);
    if (!snapshot_) {
      if (!firstWaitEnds_) firstWaitEnds_ = std::chrono::steady_clock::now() + kFirstSnapshotLimit;
      taken_.wait_until(lock, *firstWaitEnds_, [this] { return snapshot_.has_value(); });
    }
    return snapshot_.value_or(Snapshot{});
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    const uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
  }

  // The thread's body; it holds the watcher alive, so a thread still stuck in a hung server
  // when the owner goes away touches nothing freed.
  static void run(const std::shared_ptr<Watcher>& self, const std::optional<std::string>& server) {
    nameThisThread("quorvel.display");
    // Without a server named there is none to wait for, now or later: no displays, and no
    // thread waking to look for one.
    if (!server || server->empty()) return self->publish(Snapshot{});
    while (!self->stopped()) {
      if (Display* display = openDisplay(server->c_str())) {
        if (!self->follow(display)) markFailed(display);
        XCloseDisplay(display);
      } else if (!self->hasSnapshot()) {
        self->publish(Snapshot{});  // no X display: no displays, until one appears
      }
      self->sleep(kReconnectPeriod);
    }
  }

 private:
  // Reads the monitors, then again after every change RandR reports, until the connection
  // breaks or the watcher stops. Whether the connection is still sound.
  bool follow(Display* display) {
    bool broken = false;
    XSetIOErrorExitHandler(display, markBroken, &broken);
    int eventBase = 0;
    int errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
      XRRSelectInput(display, DefaultRootWindow(display), kChangeEvents);
    }
    bool heldEmpty = false;
    publishUnlessBroken(display, broken, heldEmpty);
    while (!broken && !stopped()) {
      std::array<pollfd, 2> ready{pollfd{ConnectionNumber(display), POLLIN, 0},
                                  pollfd{wakeFd_, POLLIN, 0}};
      bool changed = false;
      if (XPending(display) == 0) {
        const int count =
            ::poll(ready.data(), ready.size(), static_cast<int>(kRefreshPeriod.count()));
        if (count < 0 || ready[1].revents != 0) continue;  // the loop's test decides
        changed = count == 0;  // the period passed: read again for what RandR does not report
        // A server that went away is seen here, before Xlib trips over it: its error path
        // leaves the connection's lock in disorder.
        if (count > 0 && serverGone(ConnectionNumber(display))) return false;
      }
      while (!broken && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        changed = true;
      }
      if (changed && !broken) publishUnlessBroken(display, broken, heldEmpty);
    }
    return !broken;
  }

  // A reading the server broke off half-way (it went away) is no reading, and a server that is
  // shutting down drops its monitors before it drops the connection: a reading without monitors
  // after one with them counts only when the next one agrees (at most kRefreshPeriod later).
  // Until then what was last known stays the answer.
  void publishUnlessBroken(Display* display, const bool& broken, bool& heldEmpty) {
    Snapshot snapshot = Snapshot::read(display);
    if (broken) return;
    if (snapshot.monitors.empty() && !heldEmpty && knowsMonitors()) {
      heldEmpty = true;
      return;
    }
    heldEmpty = false;
    publish(std::move(snapshot));
  }
  bool knowsMonitors() {
    std::lock_guard lock(mutex_);
    return snapshot_ && !snapshot_->monitors.empty();
  }

  void publish(Snapshot snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
    taken_.notify_all();
  }
  bool hasSnapshot() {
    std::lock_guard lock(mutex_);
    return snapshot_.has_value();
  }
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }
  void sleep(std::chrono::milliseconds period) {
    pollfd woken{wakeFd_, POLLIN, 0};
    ::poll(&woken, 1, static_cast<int>(period.count()));
  }

  // Monitors, outputs and CRTCs coming, going or changing, and the screen's own size.
  static constexpr int kChangeEvents = RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                                       RROutputChangeNotifyMask | RROutputPropertyNotifyMask;

  const int wakeFd_;  // written to stop the thread out of its waits
  std::mutex mutex_;
  std::condition_variable taken_;
  std::optional<Snapshot> snapshot_;
  std::optional<std::chrono::steady_clock::time_point> firstWaitEnds_;
  bool stopping_ = false;
};

XrandrDisplays::XrandrDisplays(std::optional<std::string> server)
    : watcher_(std::make_shared<Watcher>()) {
  XSetErrorHandler(ignoreXError);
  XSetIOErrorHandler(ignoreXIoError);
  std::thread([watcher = watcher_, server = std::move(server)] {
    Watcher::run(watcher, server);
  }).detach();
}

XrandrDisplays::~XrandrDisplays() { watcher_->stop(); }

std::vector<DisplayQuery::Entry> XrandrDisplays::displays() {
  return watcher_->snapshot().monitors;
}

}  // namespace quorvel::platform
