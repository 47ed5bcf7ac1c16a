// What one input report costs on its way from a controller's socket to its serialised "joy"
// line: the virtual HID source, the manager and the controller's decoding on the production
// loop and thread. The benchmark plays the controller: it sends a full report with the buttons
// changed and waits for the event before the next one, so the figure is one report's latency.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>

#include "channel/event_line.h"
#include "joycon/joycon_manager.h"
#include "loop/asio_loop.h"
#include "platform/linux/hid/vhid_connect.h"
#include "platform/linux/hid/vhid_discovery.h"

namespace quorvel {
namespace {

constexpr std::chrono::seconds kPatience{5};
constexpr std::size_t kFullReportLength = 49;
constexpr uint8_t kFullReport = 0x30;
constexpr std::size_t kFirstButtonByte = 3;
constexpr uint8_t kBatteryFull = 0x80;
constexpr const char* kDescription = R"({"vendor":1406,"product":8201,"serial":"bench"})";

// Serialises like the real writer and counts "joy" lines; the benchmark waits on the count.
class CountingSink final : public EventSink {
 public:
  void emit(const Json& event) override {
    const auto line = eventLine(event);
    std::lock_guard lock(mutex_);
    if (line && event.value("t", "") == "joy") ++joys_;
    if (line && event.value("t", "") == "joy_conn") connected_ = true;
    changed_.notify_all();
  }
  bool waitForJoys(long count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return joys_ >= count; });
  }
  bool waitConnected() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return connected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long joys_ = 0;
  bool connected_ = false;
};

// Output reports the bridge sends (start-up subcommands) are read and dropped.
void drain(int fd) {
  std::array<uint8_t, 64> ignored{};
  while (::recv(fd, ignored.data(), ignored.size(), MSG_DONTWAIT) > 0) {
  }
}

void BM_InputReportToJoyEvent(benchmark::State& state) {
  char dir[] = "/tmp/quorvel-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(dir) + "/vhid.sock";
  CountingSink events;
  AsioLoop loop;
  auto manager = std::make_unique<JoyConManager>(
      loop, events, std::make_unique<platform::VirtualHidDiscovery>(loop, path));
  manager->start();
  loop.runInThread("bench.hid");
  // The manager and its devices belong to the loop's thread: let them go there.
  const auto finish = [&] {
    std::promise<void> released;
    loop.post([&] {
      manager.reset();
      released.set_value();
    });
    released.get_future().wait();
    loop.stop();
    std::filesystem::remove_all(dir);
  };

  const int fd = platform::connectVirtualHidDevice(path, kDescription);
  if (fd < 0 || !events.waitConnected()) {
    state.SkipWithError("the controller did not connect");
    finish();
    return;
  }
  std::array<uint8_t, kFullReportLength> report{};
  report[0] = kFullReport;
  report[2] = kBatteryFull;
  long sent = 0;
  for (auto _ : state) {
    report[kFirstButtonByte] = static_cast<uint8_t>(1 + (sent & 1));  // a change every time
    ::send(fd, report.data(), report.size(), MSG_NOSIGNAL);
    ++sent;
    if (!events.waitForJoys(sent)) {
      state.SkipWithError("a report produced no event");
      break;
    }
    drain(fd);
  }
  state.SetItemsProcessed(sent);
  ::close(fd);
  finish();
}
BENCHMARK(BM_InputReportToJoyEvent)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
