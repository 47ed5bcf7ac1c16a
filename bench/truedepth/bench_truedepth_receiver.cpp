// What one gaze datagram costs the bridge, from the socket to the serialised "td_pkt" line:
// the receiver on its production loop and thread, a phone stand-in on loopback sending
// batches and waiting for every line before the next batch.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "channel/event_line.h"
#include "loop/asio_loop.h"
#include "platform/linux/network/udp_socket.h"
#include "truedepth/truedepth_receiver.h"

namespace quorvel {
namespace {

// A typical gaze sample from the phone app.
constexpr const char* kGaze =
    R"({"t":1734512345.123,"lx":0.0123,"ly":-0.0456,"rx":0.0118,"ry":-0.0449,"blink":[0.02,0.03],"face":true})";
constexpr int kBatch = 32;  // datagrams in flight at once, well inside the socket buffer
constexpr std::chrono::seconds kPatience{5};

// Serialises like the real writer and counts lines; the benchmark waits on the count.
class CountingSink final : public EventSink {
 public:
  void emit(const Json& event) override {
    const auto line = eventLine(event);
    std::lock_guard lock(mutex_);
    if (line) ++lines_;
    if (event.value("t", "") == "td_listen") port_ = event.value("port", 0);
    changed_.notify_all();
  }
  // The receiver's packets come as ready lines; the writer takes them as they are.
  void emitLines(const std::string& lines) override {
    std::lock_guard lock(mutex_);
    lines_ += std::count(lines.begin(), lines.end(), '\n');
    changed_.notify_all();
  }
  // False when a line is still missing after kPatience (a datagram lost on the way).
  bool waitForLines(long count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return lines_ >= count; });
  }
  int waitForPort() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return port_ != 0; });
    return port_;
  }
  long lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long lines_ = 0;
  int port_ = 0;
};

class NoAdvertiser final : public ServiceAdvertiser {
 public:
  void publish(const std::string&, const std::string&, uint16_t, Handlers) override {}
  void withdraw() override {}
};

void BM_DatagramToEventLine(benchmark::State& state) {
  AsioLoop loop;
  CountingSink sink;
  platform::UdpNetwork network;
  NoAdvertiser advertiser;
  TrueDepthReceiver receiver(loop, sink, network, advertiser, [] { return std::string("bench"); });
  loop.runInThread("quorvel.td");
  receiver.start(0, "bench");
  const int port = sink.waitForPort();
  if (port == 0) {
    state.SkipWithError("the receiver did not start");
    loop.stop();
    return;
  }

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  const std::string payload = kGaze;
  long expected = sink.lines();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    expected += kBatch;
    if (!sink.waitForLines(expected)) {
      state.SkipWithError("a datagram was lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  ::close(fd);
  // Stopped and reported before the loop ends, so no receiver task is left to race the
  // destructors.
  receiver.stop();
  sink.waitForLines(sink.lines() + 1);
  loop.stop();
}
BENCHMARK(BM_DatagramToEventLine)->UseRealTime();

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
