// Driver of the report-to-event latency figure. It starts a program that listens on a virtual
// HID socket (the bridge, or the pass-through baseline), connects to it as a right Joy-Con
// running the controller model of the tests, lets the bridge finish the controller's start-up,
// then sends full reports at a steady rate with the buttons changed in every one, stamping
// each send. A reader thread stamps every line of the program's stdout; a "joy" line is matched
// to its report by its button bits. Prints the latencies in microseconds as one JSON object.
//   report_latency REPORTS PERIOD_MS WAIT_FOR_STARTUP program [args...]
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "line_reader.h"
#include "loop/asio_loop.h"
#include "platform/linux/hid/hid_report_channel.h"
#include "platform/linux/hid/vhid_device.h"
#include "virtual_joycon/virtual_joycon.h"

namespace {

using namespace quorvel;
using bench::LineReader;
using bench::monotonicNs;
using bench::onPipes;
using test::ChildProcess;

constexpr const char* kDescription = R"({"vendor":1406,"product":8199,"serial":"bench-latency"})";
constexpr int kConnectAttempts = 500;
constexpr auto kConnectRetry = std::chrono::milliseconds(10);
// Reports before the measured ones come at the controller's own pace; the bridge needs them
// to keep the link alive while it reads calibration.
constexpr double kStartupPoll = 0.05;
// After the start-up sequence (or at once, for a program that sends none) the link settles
// this long before the measured reports begin.
constexpr double kSettleSeconds = 0.5;
// A bridge that has not finished the start-up by then is not going to.
constexpr double kStartupLimitSeconds = 10;
// Time for the last events to arrive after the last report.
constexpr double kDrainSeconds = 0.3;
constexpr int kLineTimeoutMs = 10000;

struct Line {
  std::string text;
  int64_t arrivedNs;
};

int connectTo(const std::string& path) {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    const int fd = platform::connectVirtualHidDevice(path, kDescription, SOCK_NONBLOCK);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(kConnectRetry);
  }
  return -1;
}

// Plays the controller on the loop: start-up at the controller's pace, then the measured reports.
class ControllerPeer {
 public:
  ControllerPeer(AsioLoop& loop, int fd, int reports, double period, bool waitForStartup)
      : loop_(loop),
        controller_(loop, JoySide::right),
        channel_(loop, fd, [&loop] { loop.stop(); }),
        reports_(reports),
        period_(period),
        waitForStartup_(waitForStartup),
        sentNs_(static_cast<std::size_t>(reports) + 1, 0),
        connectedAt_(loop.now()) {
    channel_.onInputReport(
        [this](std::span<const uint8_t> r) { controller_.receiveOutputReport(r); });
    controller_.onInputReport(
        [this](std::span<const uint8_t> r) { channel_.writeOutputReport(r); });
    controller_.startStreaming();
    check_ = loop_.every(kStartupPoll, kStartupPoll, [this] { checkStartup(); });
  }

  const std::vector<int64_t>& sentNs() const { return sentNs_; }
  bool sentAll() const { return sent_ == reports_; }

 private:
  // The HOME light is the last step of a right Joy-Con's start-up.
  void checkStartup() {
    if (waitForStartup_ && controller_.homeLight().empty()) {
      if (loop_.now() - connectedAt_ > kStartupLimitSeconds) loop_.stop();
      return;
    }
    check_ = loop_.after(kSettleSeconds, [this] { startMeasuring(); });
  }

  void startMeasuring() {
    controller_.stopStreaming();
    ticker_ = loop_.every(period_, period_, [this] { sendNext(); });
  }

  void sendNext() {
    ++sent_;
    controller_.setButtons(static_cast<uint32_t>(sent_));
    sentNs_[static_cast<std::size_t>(sent_)] = monotonicNs();
    controller_.sendFullReport();
    if (sent_ == reports_) {
      ticker_ = loop_.after(kDrainSeconds, [this] { loop_.stop(); });
    }
  }

  AsioLoop& loop_;
  test::VirtualJoyCon controller_;
  platform::HidReportChannel channel_;
  const int reports_;
  const double period_;
  const bool waitForStartup_;
  std::vector<int64_t> sentNs_;
  const double connectedAt_;
  int sent_ = 0;
  std::unique_ptr<EventLoop::Handle> check_;
  std::unique_ptr<EventLoop::Handle> ticker_;
};

std::string latencies(const std::vector<Line>& lines, const std::vector<int64_t>& sentNs) {
  std::vector<bool> matched(sentNs.size(), false);
  std::string out;
  for (const auto& line : lines) {
    const auto event = nlohmann::json::parse(line.text, nullptr, false);
    if (!event.is_object() || event.value("t", "") != "joy") continue;
    const auto buttons = event.value("b", 0L);
    if (buttons <= 0 || buttons >= static_cast<long>(sentNs.size())) continue;
    const auto report = static_cast<std::size_t>(buttons);
    if (matched[report] || sentNs[report] == 0) continue;
    matched[report] = true;
    if (!out.empty()) out += ",";
    out += std::to_string(static_cast<double>(line.arrivedNs - sentNs[report]) / 1000.0);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: report_latency REPORTS PERIOD_MS WAIT_FOR_STARTUP program [args...]\n",
               stderr);
    return 2;
  }
  const int reports = std::atoi(argv[1]);
  const double period = std::atof(argv[2]) / 1000.0;
  const bool waitForStartup = std::atoi(argv[3]) != 0;
  const std::vector<std::string> program(argv + 4, argv + argc);

  const auto dir =
      std::filesystem::temp_directory_path() / ("quorvel-latency-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string socketPath = dir / "vhid.sock";
  std::vector<Line> lines;
  std::vector<int64_t> sentNs;
  {
    ChildProcess child(onPipes(program, {{"QUORVEL_BRIDGE_VHID", socketPath}}));
    std::thread reader([&] {
      LineReader in(child.stdoutFd());
      Line line;
      while (in.next(line.text, line.arrivedNs, kLineTimeoutMs)) lines.push_back(line);
    });
    const int fd = connectTo(socketPath);
    if (fd >= 0) {
      AsioLoop loop;
      ControllerPeer peer(loop, fd, reports, period, waitForStartup);
      loop.run();
      if (peer.sentAll()) sentNs = peer.sentNs();
    }  // the peer's channel closes the connection here: the controller leaves
    child.closeStdin();
    reader.join();
    child.wait();
    if (fd < 0) std::fprintf(stderr, "report_latency: cannot connect to %s\n", socketPath.c_str());
    if (fd >= 0 && sentNs.empty())
      std::fputs("report_latency: the start-up never finished\n", stderr);
  }
  std::filesystem::remove_all(dir);
  if (sentNs.empty()) return 1;
  std::printf("{\"sent\":%d,\"latency_us\":[%s]}\n", reports, latencies(lines, sentNs).c_str());
  return 0;
}
