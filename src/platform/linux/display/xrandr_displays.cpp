#include "platform/linux/display/xrandr_displays.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "loop/thread_name.h"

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
// is marked broken instead (the exit handler's data) and opened afresh for the next query.
int ignoreXIoError(Display*) { return 0; }
void markBroken(Display*, void* broken) { *static_cast<bool*>(broken) = true; }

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

  const XRRMonitorInfo* find(uint32_t id) const {
    for (int i = 0; i < count_; ++i) {
      if (idOf(monitors_.get()[i]) == id) return &monitors_.get()[i];
    }
    return nullptr;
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

// One X connection, kept from query to query, on a thread of its own. The caller (the main
// loop) waits for the answer, so a hung server holds the caller up for at most kQueryLimit,
// after which the query is answered with zeros; while the server still hangs on it, later
// queries are answered with zeros at once, without waiting.
class XrandrDisplays::Worker {
 public:
  // Runs query on the worker with the connection (null when there is no X display) and waits
  // for its result at most kQueryLimit; T{} when it does not come in time.
  template <typename T>
  T ask(std::function<T(Display*)> query) {
    auto result = std::make_shared<std::optional<T>>();
    std::unique_lock lock(mutex_);
    if (job_ || busy_) return T{};
    job_ = [query = std::move(query), result](Display* display) -> std::function<void()> {
      T value = query(display);
      return [result, value] { *result = value; };
    };
    wake_.notify_one();
    answered_.wait_for(lock, kQueryLimit, [&] { return result->has_value(); });
    return result->value_or(T{});
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }

  // The worker thread's body; it holds the worker alive, so a thread still stuck in a hung
  // server when the owner goes away touches nothing freed.
  static void run(const std::shared_ptr<Worker>& self) {
    nameThisThread("quorvel.display");
    std::unique_lock lock(self->mutex_);
    while (true) {
      self->wake_.wait(lock, [&] { return self->stopping_ || self->job_; });
      if (self->stopping_) break;
      auto job = std::move(self->job_);
      self->job_ = nullptr;
      self->busy_ = true;
      lock.unlock();
      auto commit = job(self->connection());
      lock.lock();
      commit();
      self->busy_ = false;
      self->answered_.notify_all();
    }
    lock.unlock();
    self->close();
  }

 private:
  // The kept connection, reopened when the last one broke; null without an X display.
  Display* connection() {
    if (display_ && broken_) close();
    if (!display_) {
      display_ = XOpenDisplay(nullptr);
      broken_ = false;
      if (display_) XSetIOErrorExitHandler(display_, markBroken, &broken_);
    }
    return display_;
  }
  void close() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable answered_;
  std::function<std::function<void()>(Display*)> job_;  // waiting for the worker
  bool busy_ = false;                                   // the worker runs a job
  bool stopping_ = false;
  Display* display_ = nullptr;  // worker thread only
  bool broken_ = false;         // worker thread only (set inside Xlib calls made there)
};

XrandrDisplays::XrandrDisplays() : worker_(std::make_shared<Worker>()) {
  XSetErrorHandler(ignoreXError);
  XSetIOErrorHandler(ignoreXIoError);
  std::thread([worker = worker_] { Worker::run(worker); }).detach();
}

XrandrDisplays::~XrandrDisplays() { worker_->stop(); }

uint32_t XrandrDisplays::mainDisplay() {
  return worker_->ask<uint32_t>([](Display* display) {
    const Monitors monitors(display);
    const auto* main = monitors.main();
    return main ? Monitors::idOf(*main) : 0;
  });
}

DisplayQuery::Geometry XrandrDisplays::geometry(uint32_t id) {
  return worker_->ask<Geometry>([id](Display* display) -> Geometry {
    const Monitors monitors(display);
    const auto* monitor = monitors.find(id);
    if (!monitor) return {};
    return {.widthMm = static_cast<double>(monitor->mwidth),
            .heightMm = static_cast<double>(monitor->mheight),
            .widthPixels = static_cast<double>(monitor->width),
            .heightPixels = static_cast<double>(monitor->height),
            .builtin = monitors.builtin(*monitor)};
  });
}

}  // namespace quorvel::platform
