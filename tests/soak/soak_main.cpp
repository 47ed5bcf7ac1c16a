// quorvel-soak: the real bridge under a bounded stretch of mixed load, everything on loopback.
// Four virtual controllers stream motion while the parent sends rumble, lights and HOME-light
// commands; fifty UDP peers send numbered datagrams and get replies; pings flow throughout.
// Every line the bridge writes is checked; resident memory is sampled every second.
// Run as root, the soak takes place in a network namespace of its own with an Avahi daemon
// there (the test bed of the DNS-SD tests), which it restarts half-way, as an upgrade does:
// the bridge must advertise again without being told. At the same moment the parent starts
// speech in a language whose model is damaged: the bridge must answer and carry on.
//
// Usage: quorvel-soak <bridge binary>; QUORVEL_SOAK_SECONDS sets the length (default 60).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "integration/truedepth/avahi_namespaces.h"
#include "platform/linux/process/process.h"
#include "soak/command_stream.h"
#include "soak/controller_checks.h"
#include "soak/damaged_model.h"
#include "soak/line_tally.h"
#include "soak/memory_growth.h"
#include "soak/udp_peers.h"
#include "soak/virtual_controllers.h"
#include "support/bridge_process.h"

namespace {

using namespace quorvel;
using namespace quorvel::soak;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kDefaultSeconds = 60;
constexpr double kMinSeconds = 3;  // one memory sample per third at least
constexpr double kMaxSeconds = 3600;
constexpr int kPeers = 50;
constexpr double kButtonPeriod = 0.4;
constexpr auto kSetUpLimit = 10s;
constexpr auto kDrainLimit = 10s;
// Long enough for the last queued subcommands and rumble frames to go out at the controllers'
// pace (15 ms a report; the longest sequence here is 120 ms).
constexpr auto kSettle = 300ms;
constexpr auto kSamplePeriod = 1s;
constexpr auto kReadSlice = 100ms;
constexpr auto kExitLimit = 5s;
// Resident memory may still step by the allocator's heap growth (128 KiB at a time in glibc)
// and with the writer's queue, which keeps the capacity of its largest backlog. Four such
// steps are allowed; a leak of 5 bytes per datagram, at 5,000 a second, exceeds them within
// each third of a minute.
constexpr uint64_t kGrowthToleranceKiB = 512;
constexpr int kSeriesStride = 10;  // samples between two printed figures of the memory series
// A bridge that stops reading its input or its controllers' sockets would block our writes for
// good: past this margin over the load the soak ends itself as failed.
constexpr auto kHangMargin = 60s;

constexpr int kUsageError = 2;
constexpr int kSetUpError = 3;

const std::vector<VirtualControllers::Setup> kControllers = {
    {JoySide::left, "soak-L", test::MotionPose::rotating({0, 0, 1}, 40)},
    {JoySide::right, "soak-R1", test::MotionPose::rotating({0, 1, 0}, 25)},
    {JoySide::right, "soak-R2", test::MotionPose::shaken(0.4)},
    {JoySide::pro, "soak-P", test::MotionPose::rotating({1, 0, 0}, 60)},
};

std::optional<double> soakSeconds() {
  const char* text = ::getenv("QUORVEL_SOAK_SECONDS");
  if (text == nullptr || *text == '\0') return kDefaultSeconds;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (*end != '\0' || !(seconds >= kMinSeconds && seconds <= kMaxSeconds)) return std::nullopt;
  return seconds;
}

// A private folder for the virtual HID socket, removed at the end.
class SoakFolder {
 public:
  SoakFolder() {
    char pattern[] = "/tmp/quorvel-soak-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~SoakFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  bool made() const { return !path_.empty(); }
  std::string models() const { return path_ + "/models"; }
  const std::string& path() const { return path_; }
  std::string socket() const { return path_ + "/vhid.sock"; }

 private:
  std::string path_;
};

// The bus of the namespace's Avahi daemon, or none: then nothing is announced at all.
test::BridgeProcess::Options bridgeOptions(const std::string& program, const SoakFolder& folder,
                                           const std::string& bus) {
  test::BridgeProcess::Options options;
  options.program = program;
  options.env = {{"QUORVEL_BRIDGE_VHID", folder.socket()},
                 {"QUORVEL_BRIDGE_SPEECH_MODELS", folder.models()},
                 {"DBUS_SYSTEM_BUS_ADDRESS", bus.empty() ? "unix:path=/nonexistent/bus" : bus}};
  options.unsetEnv = {"QUORVEL_BRIDGE_NO_JOY"};
  return options;
}

// Reads (and tallies) the bridge's lines until one matches; nothing at the deadline.
std::optional<json> readUntil(test::BridgeProcess& bridge, LineTally& tally,
                              const std::function<bool(const json&)>& match) {
  const auto deadline = Clock::now() + kSetUpLimit;
  while (Clock::now() < deadline) {
    const auto line = bridge.readLine(kReadSlice);
    if (!line && bridge.waitExit(0ms)) return std::nullopt;
    if (!line) continue;
    auto event = tally.take(*line);
    if (event && match(*event)) return event;
  }
  return std::nullopt;
}

uint64_t residentKiB(const test::BridgeProcess& bridge) {
  return static_cast<uint64_t>(bridge.statusKb("VmRSS").value_or(0));
}

// Ends the soak as failed, bridge and folder included, if it has not finished by the deadline.
void failAfter(std::chrono::seconds limit, int bridgePid, std::string folder) {
  std::thread([limit, bridgePid, folder = std::move(folder)] {
    std::this_thread::sleep_for(limit);
    std::printf("FAIL: not finished after %lld s: the bridge stopped taking input\nresult: FAIL\n",
                static_cast<long long>(limit.count()));
    std::fflush(stdout);
    ::kill(bridgePid, SIGKILL);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::_Exit(1);
  }).detach();
}

// Every line JSON and UTF-8, counted by type; no "error" (every command is well formed).
void checkLines(Verdict& verdict, const LineTally& tally) {
  std::printf("lines: %llu in total\n", static_cast<unsigned long long>(tally.lines()));
  for (const auto& [type, count] : tally.byType())
    std::printf("  %-12s %10llu\n", type.c_str(), static_cast<unsigned long long>(count));
  std::printf("bad lines: not JSON %llu, invalid UTF-8 %llu\n",
              static_cast<unsigned long long>(tally.notJson()),
              static_cast<unsigned long long>(tally.invalidUtf8()));
  verdict.check(tally.notJson() == 0 && tally.invalidUtf8() == 0,
                "lines that are not JSON objects or not UTF-8");
  verdict.check(!tally.byType().contains("error"), "\"error\" events");
  verdict.check(tally.disconnects() == 0, "a controller was reported disconnected");
}

// Whether each kind of traffic had all come through before its deadline.
struct Drained {
  bool pings = false;
  bool packets = false;
  bool replies = false;
};

// Pings answered in order, datagrams seen exactly once and intact, replies received intact.
void checkTraffic(Verdict& verdict, const Drained& drained, const LineTally& tally,
                  const CommandStream& commands, const UdpPeers& peers) {
  const auto pingsSent = static_cast<uint64_t>(commands.lastPingId());
  const auto unanswered = pingsSent - std::min(pingsSent, tally.pongs());
  std::printf("commands: %llu sent; pings %llu, pongs %llu, out of order %llu, unanswered %llu\n",
              static_cast<unsigned long long>(commands.commandsSent()),
              static_cast<unsigned long long>(pingsSent),
              static_cast<unsigned long long>(tally.pongs()),
              static_cast<unsigned long long>(tally.pongsOutOfOrder()),
              static_cast<unsigned long long>(unanswered));
  std::printf("datagrams: %llu sent by %d peers; lost %llu, repeated %llu, altered %llu\n",
              static_cast<unsigned long long>(peers.totalSent()), peers.count(),
              static_cast<unsigned long long>(tally.packetsLost()),
              static_cast<unsigned long long>(tally.packetsRepeated()),
              static_cast<unsigned long long>(tally.packetsAltered()));
  const auto repliesMissing =
      commands.repliesSent() - std::min(commands.repliesSent(), peers.repliesReceived());
  std::printf("replies: %llu sent, %llu received intact, %llu wrong, %llu missing\n",
              static_cast<unsigned long long>(commands.repliesSent()),
              static_cast<unsigned long long>(peers.repliesReceived()),
              static_cast<unsigned long long>(peers.repliesWrong()),
              static_cast<unsigned long long>(repliesMissing));
  verdict.check(drained.pings && unanswered == 0 && tally.pongsOutOfOrder() == 0,
                "pings unanswered or answered out of order");
  verdict.check(drained.packets && tally.packetsLost() == 0 && tally.packetsRepeated() == 0 &&
                    tally.packetsAltered() == 0,
                "datagrams lost, repeated or altered");
  verdict.check(drained.replies && repliesMissing == 0 && peers.repliesWrong() == 0,
                "replies missing or altered");
}

void checkMemory(Verdict& verdict, uint64_t startKiB, const std::vector<uint64_t>& samplesKiB,
                 uint64_t endKiB) {
  const auto growth = judgeGrowth(samplesKiB, kGrowthToleranceKiB);
  const std::size_t warmUpSample = samplesKiB.size() / 3;
  std::printf(
      "memory (VmRSS): start %llu KiB, after warm-up %llu KiB, end %llu KiB; peak of the middle "
      "third %llu KiB, of the last third %llu KiB (tolerance %llu KiB)\n",
      static_cast<unsigned long long>(startKiB),
      static_cast<unsigned long long>(samplesKiB.empty() ? 0 : samplesKiB[warmUpSample]),
      static_cast<unsigned long long>(endKiB),
      static_cast<unsigned long long>(growth.middlePeakKiB),
      static_cast<unsigned long long>(growth.lastPeakKiB),
      static_cast<unsigned long long>(kGrowthToleranceKiB));
  std::printf("memory every %d s (KiB):", kSeriesStride);
  for (std::size_t i = kSeriesStride - 1; i < samplesKiB.size(); i += kSeriesStride)
    std::printf(" %llu", static_cast<unsigned long long>(samplesKiB[i]));
  std::printf("\n");
  verdict.check(growth.stoppedGrowing, "resident memory kept growing");
}

// Moves this process (and the bridge it starts, and every peer socket) into the namespace,
// whose loopback then carries all the traffic.
bool enterNamespace(const std::string& netns) {
  const int fd = ::open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return entered;
}

int setUpFailed(const std::string& what) {
  std::cerr << "quorvel-soak: " << what << "\n";
  return kSetUpError;
}

}  // namespace

int main(int argc, char** argv) {
  const auto seconds = soakSeconds();
  if (argc != 2 || !seconds) {
    std::cerr << "usage: quorvel-soak <bridge binary>\n"
                 "  QUORVEL_SOAK_SECONDS  length of the load, 3 to 3600 (default 60)\n";
    return kUsageError;
  }
  platform::ignoreBrokenPipe();  // a bridge that dies must fail the soak, not kill it
  SoakFolder folder;
  if (!folder.made()) return setUpFailed("cannot make a temporary folder");
  constexpr const char* kDamagedLanguage = "qab";
  const bool withDamagedModel =
      makeDamagedModel(std::filesystem::path(folder.models()) / kDamagedLanguage);
  if (!withDamagedModel) std::printf("no damaged-model start: the English model is missing\n");

  test::AvahiNamespaces net;
  const bool withAvahi = net.failure().empty();
  if (withAvahi) {
    if (!enterNamespace(net.bridgeSide().netns)) return setUpFailed("cannot enter the namespace");
  } else {
    std::printf("no Avahi daemon restart: %s\n", net.failure().c_str());
  }

  UdpPeers peers(kPeers);
  LineTally tally(peers);
  test::BridgeProcess bridge(
      bridgeOptions(argv[1], folder, withAvahi ? net.bridgeSide().busAddress : ""));
  failAfter(std::chrono::seconds(static_cast<int64_t>(*seconds)) + kHangMargin, bridge.pid(),
            folder.path());
  const auto typed = [](const char* type) {
    return [type](const json& event) { return event.value("t", "") == type; };
  };
  if (!readUntil(bridge, tally, typed("ready"))) return setUpFailed("no \"ready\" from the bridge");
  const auto startKiB = residentKiB(bridge);

  bridge.send({{"cmd", "td_start"}, {"port", 0}, {"name", "Quorvel soak"}});
  const auto listening = readUntil(bridge, tally, typed("td_listen"));
  if (!listening || (*listening)["ok"] != true) return setUpFailed("the receiver did not listen");
  const auto port = (*listening)["port"].get<uint16_t>();

  VirtualControllers controllers(folder.socket());
  std::vector<JoySide> sides;
  for (const auto& setup : kControllers) {
    if (!controllers.connect(setup)) return setUpFailed("cannot reach the virtual HID socket");
    sides.push_back(setup.side);
  }
  std::size_t connected = 0;
  const bool allConnected = readUntil(bridge, tally, [&](const json& event) {
                              return typed("joy_conn")(event) && event.value("connected", false) &&
                                     ++connected == kControllers.size();
                            }).has_value();
  if (!allConnected || !controllers.waitStreaming(kSetUpLimit))
    return setUpFailed("the controllers were not set up");

  // The load.
  std::atomic<bool> ending{false};
  std::thread reader([&] {
    while (!ending) {
      if (const auto line = bridge.readLine(kReadSlice)) {
        tally.take(*line);
      } else if (bridge.waitExit(0ms)) {
        return;  // gone early: the figures say so
      }
    }
    for (const auto& line : bridge.readAll(kExitLimit)) tally.take(line);
  });
  CommandStream commands(bridge, peers, tally, sides);
  controllers.startButtonChanges(kButtonPeriod);
  std::thread sender([&] { peers.run(port, *seconds); });
  std::thread parent([&] { commands.run(*seconds); });

  std::vector<uint64_t> samplesKiB;
  const auto loadStart = Clock::now();
  bool daemonBack = false;
  uint64_t servicesBeforeRestart = 0;
  for (int sample = 1; sample <= static_cast<int>(*seconds); ++sample) {
    std::this_thread::sleep_until(loadStart + kSamplePeriod * sample);
    samplesKiB.push_back(residentKiB(bridge));
    if (withDamagedModel && sample == static_cast<int>(*seconds) / 2) {
      bridge.send({{"cmd", "asr_start"}, {"lang", kDamagedLanguage}, {"target", "soak"}});
    }
    if (withAvahi && sample == static_cast<int>(*seconds) / 2) {
      servicesBeforeRestart = tally.services();
      net.stopAvahi(net.bridgeSide());
      daemonBack = net.startAvahi(net.bridgeSide());
    }
  }
  parent.join();
  controllers.stopButtonChanges();

  // Everything sent must come through; the deadlines only bound a failing run.
  const bool pingsDone =
      test::waitUntil([&] { return tally.lastPong() >= commands.lastPingId(); }, kDrainLimit);
  const bool packetsDone = test::waitUntil(
      [&] { return peers.sendingDone() && tally.packetsSeen() >= peers.totalSent(); }, kDrainLimit);
  const bool repliesDone = test::waitUntil(
      [&] { return peers.repliesReceived() + peers.repliesWrong() >= commands.repliesSent(); },
      kDrainLimit);
  std::this_thread::sleep_for(kSettle);
  const auto endKiB = residentKiB(bridge);
  const auto states = controllers.snapshot();
  const double streamedSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
  peers.stopReceiving();
  sender.join();

  ending = true;
  bridge.closeStdin();
  reader.join();
  const auto exitStatus = bridge.waitExit(kExitLimit);

  std::printf("soak: %.0f s of load on %s (pid %d)\n", *seconds, argv[1], bridge.pid());
  Verdict verdict;
  checkLines(verdict, tally);
  checkTraffic(verdict, {pingsDone, packetsDone, repliesDone}, tally, commands, peers);
  checkControllers(verdict, states, tally, commands, streamedSeconds);
  checkMemory(verdict, startKiB, samplesKiB, endKiB);
  if (withDamagedModel) {
    std::printf("speech: asr_start with a damaged model half-way; recognizer_unavailable %llu\n",
                static_cast<unsigned long long>(tally.recognizersUnavailable()));
    verdict.check(tally.recognizersUnavailable() == 1,
                  "the damaged model was not answered with one recognizer_unavailable");
  }
  if (withAvahi) {
    const uint64_t services = tally.services();
    std::printf("DNS-SD: daemon restarted half-way (%s); td_service %llu before, %llu after\n",
                daemonBack ? "back up" : "did not come back",
                static_cast<unsigned long long>(servicesBeforeRestart),
                static_cast<unsigned long long>(services - servicesBeforeRestart));
    verdict.check(daemonBack && servicesBeforeRestart >= 1 && services > servicesBeforeRestart,
                  "the service was not advertised again after the daemon restarted");
  }
  std::printf("exit status: %s\n",
              exitStatus ? std::to_string(*exitStatus).c_str() : "still running");
  verdict.check(exitStatus == 0, "the bridge did not end with status 0 at the end of its input");
  std::printf("result: %s\n", verdict.passed() ? "PASS" : "FAIL");
  return verdict.passed() ? 0 : 1;
}
