// Driver of the datagram-forwarding figure. It starts a program that receives UDP datagrams
// and writes one line per datagram (the bridge after "td_start", or the baseline), then sends
// bursts of 200-byte datagrams from four loopback senders at a given total rate and counts the
// lines that come out. It searches the highest rate at which a burst loses nothing: doubling
// from START_RATE up to MAX_RATE, then halving the interval between the last clean rate and
// the first lossy one BISECTIONS times. Prints every burst and the best rate as one JSON object.
//   datagram_burst START_RATE MAX_RATE BISECTIONS SEND_TD_START program [args...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line_reader.h"

namespace {

using quorvel::bench::LineReader;
using quorvel::bench::monotonicNs;
using quorvel::bench::onPipes;
using quorvel::test::ChildProcess;

constexpr int kSenders = 4;
constexpr int kBurstDatagrams = 100'000;
constexpr std::size_t kDatagramBytes = 200;
// A rate is lossless when one of this many bursts at it loses nothing: one stall of a shared
// machine does not decide the figure, a rate that loses every time does.
constexpr int kAttemptsPerRate = 2;
// The lines of a burst have all arrived when none has come for this long.
constexpr int64_t kQuietNs = 300'000'000;
constexpr int64_t kDrainLimitNs = 5'000'000'000;
constexpr int64_t kTickNs = 1'000'000;
constexpr int kLineTimeoutMs = 10000;
constexpr const char* kMarker = "seq";

struct Burst {
  double askedRate;
  double sentRate;  // what the senders achieved
  long lost;
};

// Valid UTF-8 text of exactly kDatagramBytes, the kind of JSON a phone sends.
std::string datagram(int sender, int sequence) {
  char head[64];
  const int length =
      std::snprintf(head, sizeof head, "{\"seq\":%d,\"sender\":%d,\"pad\":\"", sequence, sender);
  std::string text(head, static_cast<std::size_t>(length));
  text.resize(kDatagramBytes - 2, 'x');
  text.append("\"}");
  return text;
}

void sleepUntil(int64_t ns) {
  const timespec due{static_cast<time_t>(ns / 1'000'000'000),
                     static_cast<long>(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
  }
}

// Each sender's datagrams of one burst, made once before any burst.
using Payloads = std::vector<std::vector<std::string>>;

Payloads payloads() {
  Payloads all(kSenders);
  for (int s = 0; s < kSenders; ++s) {
    for (int k = 0; k < kBurstDatagrams / kSenders; ++k) all[s].push_back(datagram(s, k));
  }
  return all;
}

int64_t sendShare(int sender, const std::vector<std::string>& payloads, uint16_t port, double rate,
                  int64_t startNs) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const int share = static_cast<int>(payloads.size());
  // Each sender wakes once per tick and sends what has come due: the rate holds over every
  // millisecond without four threads spinning.
  const double gapNs = 1e9 / rate;
  int k = 0;
  for (int64_t tick = startNs; k < share; tick += kTickNs) {
    sleepUntil(tick);
    for (; k < share && startNs + static_cast<int64_t>((k * kSenders + sender) * gapNs) <= tick;
         ++k) {
      ::send(fd, payloads[static_cast<std::size_t>(k)].data(), kDatagramBytes, 0);
    }
  }
  ::close(fd);
  return monotonicNs();
}

class Counter {
 public:
  explicit Counter(int fd) : reader_([this, fd] { count(fd); }) {}
  ~Counter() { reader_.join(); }  // the program's stdout must have ended
  long lines() const { return lines_.load(); }

 private:
  void count(int fd) {
    LineReader in(fd);
    std::string line;
    int64_t at = 0;
    while (in.next(line, at, kLineTimeoutMs)) {
      if (line.find(kMarker) != std::string::npos) lines_.fetch_add(1);
    }
  }
  std::atomic<long> lines_{0};
  std::thread reader_;
};

Burst burst(const Payloads& payloads, uint16_t port, double rate, const Counter& counter) {
  const long before = counter.lines();
  const int64_t start = monotonicNs() + 10'000'000;  // the senders set up first
  std::vector<std::thread> senders;
  std::vector<int64_t> ends(kSenders);
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      ends[static_cast<std::size_t>(s)] = sendShare(s, payloads[s], port, rate, start);
    });
  }
  for (auto& sender : senders) sender.join();
  const int64_t sent = *std::max_element(ends.begin(), ends.end());

  long seen = counter.lines() - before;
  int64_t lastChange = monotonicNs();
  while (seen < kBurstDatagrams && monotonicNs() - lastChange < kQuietNs &&
         monotonicNs() - sent < kDrainLimitNs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long now = counter.lines() - before;
    if (now != seen) lastChange = monotonicNs();
    seen = now;
  }
  return {rate, kBurstDatagrams / (static_cast<double>(sent - start) / 1e9),
          kBurstDatagrams - seen};
}

std::optional<uint16_t> listeningPort(ChildProcess& child, bool sendTdStart) {
  if (sendTdStart) child.write("{\"cmd\":\"td_start\",\"port\":0}\n");
  LineReader in(child.stdoutFd());
  std::string line;
  int64_t at = 0;
  while (in.next(line, at, kLineTimeoutMs)) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("t", "") == "td_listen" && event.value("ok", false)) {
      return event.value("port", uint16_t{0});
    }
  }
  return std::nullopt;
}

std::string json(const Burst& b) {
  char text[128];
  std::snprintf(text, sizeof text, "{\"asked\":%.0f,\"sent\":%.0f,\"lost\":%ld}", b.askedRate,
                b.sentRate, b.lost);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("usage: datagram_burst START_RATE MAX_RATE BISECTIONS SEND_TD_START program...\n",
               stderr);
    return 2;
  }
  const double startRate = std::atof(argv[1]);
  const double maxRate = std::atof(argv[2]);
  const int bisections = std::atoi(argv[3]);
  const bool sendTdStart = std::atoi(argv[4]) != 0;
  const std::vector<std::string> program(argv + 5, argv + argc);

  ChildProcess child(onPipes(program, {{"QUORVEL_BRIDGE_NO_JOY", "1"}}));
  const auto port = listeningPort(child, sendTdStart);
  if (!port) {
    std::fputs("datagram_burst: the program never said where it listens\n", stderr);
    return 1;
  }
  const Payloads datagrams = payloads();
  std::vector<Burst> bursts;
  std::optional<Burst> best;
  {
    Counter counter(child.stdoutFd());
    const auto lossless = [&](double rate) {
      for (int attempt = 0; attempt < kAttemptsPerRate; ++attempt) {
        bursts.push_back(burst(datagrams, *port, rate, counter));
        std::fprintf(stderr, "  %s\n", json(bursts.back()).c_str());
        if (bursts.back().lost == 0) {
          if (!best || bursts.back().sentRate > best->sentRate) best = bursts.back();
          return true;
        }
      }
      return false;
    };
    double clean = 0, lossy = 0;
    for (double rate = startRate; rate <= maxRate; rate *= 2) {
      if (!lossless(rate)) {
        lossy = rate;
        break;
      }
      clean = rate;
    }
    for (int step = 0; lossy > 0 && clean > 0 && step < bisections; ++step) {
      const double middle = (clean + lossy) / 2;
      (lossless(middle) ? clean : lossy) = middle;
    }
    child.closeStdin();            // the bridge ends at the end of its input
    ::kill(child.pid(), SIGTERM);  // the baseline does not read its input
  }
  child.wait();
  std::string list;
  for (const auto& b : bursts) {
    if (!list.empty()) list.append(",");
    list.append(json(b));
  }
  std::printf("{\"bursts\":[%s],\"best\":%s}\n", list.c_str(), best ? json(*best).c_str() : "null");
  return 0;
}
