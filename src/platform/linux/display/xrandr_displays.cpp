#include "platform/linux/display/xrandr_displays.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::platform {
namespace {

constexpr int kMonitorsMajor = 1;  // XRRGetMonitors needs RandR 1.5
constexpr int kMonitorsMinor = 5;
// Connector names of panels built into the computer.
constexpr std::array<std::string_view, 3> kInternalConnectors = {"eDP", "LVDS", "DSI"};

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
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

class Monitors {
 public:
  Monitors() : display_(XOpenDisplay(nullptr)) {
    if (!display_ || !hasMonitors()) return;
    monitors_.reset(
        XRRGetMonitors(display_.get(), DefaultRootWindow(display_.get()), True, &count_));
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
    return XRRQueryExtension(display_.get(), &eventBase, &errorBase) &&
           XRRQueryVersion(display_.get(), &major, &minor) &&
           (major > kMonitorsMajor || (major == kMonitorsMajor && minor >= kMonitorsMinor));
  }

  std::string outputName(RROutput output) const {
    std::unique_ptr<XRRScreenResources, FreeResources> resources(
        XRRGetScreenResourcesCurrent(display_.get(), DefaultRootWindow(display_.get())));
    if (!resources) return {};
    std::unique_ptr<XRROutputInfo, FreeOutput> info(
        XRRGetOutputInfo(display_.get(), resources.get(), output));
    return info && info->name ? std::string(info->name, static_cast<std::size_t>(info->nameLen))
                              : std::string();
  }

  std::string atomName(Atom atom) const {
    std::unique_ptr<char, FreeName> name(XGetAtomName(display_.get(), atom));
    return name ? std::string(name.get()) : std::string();
  }

  std::unique_ptr<Display, CloseDisplay> display_;
  std::unique_ptr<XRRMonitorInfo, FreeMonitors> monitors_;
  int count_ = 0;
};

}  // namespace

XrandrDisplays::XrandrDisplays() { XSetErrorHandler(ignoreXError); }

uint32_t XrandrDisplays::mainDisplay() {
  const Monitors monitors;
  const auto* main = monitors.main();
  return main ? Monitors::idOf(*main) : 0;
}

DisplayQuery::Geometry XrandrDisplays::geometry(uint32_t display) {
  const Monitors monitors;
  const auto* monitor = monitors.find(display);
  if (!monitor) return {};
  return {.widthMm = static_cast<double>(monitor->mwidth),
          .heightMm = static_cast<double>(monitor->mheight),
          .widthPixels = static_cast<double>(monitor->width),
          .heightPixels = static_cast<double>(monitor->height),
          .builtin = monitors.builtin(*monitor)};
}

}  // namespace quorvel::platform
