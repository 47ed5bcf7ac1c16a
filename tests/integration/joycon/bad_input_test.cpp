// Bad input around the controllers, through the real binary and virtual HID peers: huge
// sequences, controllers that leave in the middle of their effects, numbers no mask holds, and
// a peer on the virtual HID socket that speaks nonsense.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "integration/joycon/controller_rig.h"
#include "support/sanitized_build.h"

namespace quorvel::test {
namespace {

using Json = nlohmann::json;

// Frames at 160 Hz and 320 Hz, as the encoding's worked examples give them.
const std::string kQuiet = "00014040";
const std::string kHalf = "00894062";  // amplitude 0.5
const std::string kFull = "00c94072";  // amplitude 1.0

// A peer on the virtual HID socket driven byte by byte, for what the simulator never sends.
class RawPeer {
 public:
  explicit RawPeer(const std::string& socket)
      : fd_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~RawPeer() { ::close(fd_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  void send(const std::string& message) {
    ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // Reads whatever the bridge has sent; false once the bridge has closed the connection.
  bool drain() {
    char buffer[1024];
    while (true) {
      const ssize_t count = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (count == 0) return false;
      if (count < 0) return true;
    }
  }
  // Whether the bridge closes the connection within the timeout.
  bool closedByBridge(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) > 0 && !drain()) return true;
    }
    return false;
  }

 private:
  int fd_;
};

std::string description(const Json& fields) { return fields.dump(); }

TEST(ControllerBadInput, AHundredThousandSegmentsPlayAsAtMostASequenceAndPingsStayPrompt) {
  const OffProtocolCommands offProtocol;
  constexpr std::size_t kSegments = 100000;
  ControllerRig rig;
  auto right = rig.connect({"--side", "R", "--serial", "r"});
  right->command("rotate z 30");  // moving: a resting controller refuses rumble
  ASSERT_TRUE(right->waitForStartUp());
  right->collect(100ms);

  // Short segments, then segments so long that no frame count fits any integer: either way
  // no more than one sequence's frames are ever built.
  for (const double ms : {15.0, 1e300}) {
    SCOPED_TRACE(ms);
    Json seq = Json::array({{ms, 160, 320, 0.5}});
    for (std::size_t i = 1; i < kSegments; ++i) seq.push_back({ms, 160, 320, 1.0});
    rig.bridge().send({{"cmd", "rumble_seq"}, {"side", "R"}, {"seq", seq}, {"force", true}});
    rig.bridge().send({{"cmd", "ping"}, {"id", 1}});
    EXPECT_TRUE(rig.waitFor("pong"));
    ASSERT_TRUE(right->waitUntil([&](const Json& l) { return l.value("frame", "") == kHalf; }));
    const auto frames = framesOf(ofType(right->collect(200ms), "rumble"));
    ASSERT_GE(frames.size(), 2u);
    // The short segments' second tone, or still the first long segment.
    EXPECT_EQ(frames[0], ms == 15.0 ? kFull : kHalf);
  }
  constexpr long kPeakLimitKb = 128 * 1024;
  if (!memoryFiguresDistorted()) {
    EXPECT_LE(rig.bridge().statusKb("VmHWM").value_or(0), kPeakLimitKb);
  }
}

TEST(ControllerBadInput, RemovalInTheMiddleOfASequenceAndAPendingRestoreEndsBoth) {
  ControllerRig rig;
  auto leaving = rig.connect({"--side", "R", "--serial", "leaving"});
  leaving->command("rotate z 30");
  ASSERT_TRUE(leaving->waitForStartUp());
  // The locate's restore comes 3.1 s on; the sequence that replaces its rumble plays 12 s.
  rig.bridge().send({{"cmd", "joy_find"}, {"seconds", 3}});
  rig.bridge().send(
      {{"cmd", "rumble_seq"}, {"seq", {{12000, 160, 320, 1.0}}}, {"prio", 9}, {"force", true}});
  ASSERT_TRUE(leaving->waitUntil([&](const Json& l) { return l.value("frame", "") == kFull; }));
  leaving->command("disconnect");
  EXPECT_TRUE(rig.waitUntil([](const Json& e) {
    return e["t"] == "joy_conn" && e["id"] == "leaving" && e["connected"] == false;
  }));

  // The next controller most likely gets the departed one's descriptor number: whatever was
  // still scheduled for the old one must not reach it.
  auto next = rig.connect({"--side", "R", "--serial", "next"});
  next->command("rotate z 30");
  const auto lines = next->collect(3500ms);
  for (const auto& frame : framesOf(lines)) EXPECT_EQ(frame, kQuiet);
  EXPECT_EQ(ofType(lines, "lights").size(), 1u) << "the start-up lights, no restore";
  EXPECT_EQ(ofType(lines, "home").size(), 1u) << "the start-up HOME light, no restore";

  rig.bridge().send({{"cmd", "rumble"}, {"side", "R"}, {"amp", 0.5}, {"ms", 30}});
  EXPECT_EQ(framesOf(next->collect(300ms)), (std::vector<std::string>{kHalf, kHalf, kQuiet}));
  rig.bridge().send({{"cmd", "ping"}, {"id", 3}});
  EXPECT_EQ(rig.waitFor("pong"), (Json{{"t", "pong"}, {"id", 3}}));
}

TEST(ControllerBadInput, LightMasksBeyondSixtyFourBitsFallBackAndOthersClamp) {
  const OffProtocolCommands offProtocol;
  const std::vector<std::pair<std::string, int>> masks = {
      {"1e30", 0x01},
      {"18446744073709551616", 0x01},
      {"99999999999999999999999", 0x01},
      {"-1e30", 0x01},
      {"9223372036854775807", 0xFF},
      {"-9223372036854775808", 0x00},
      {"300", 0xFF},
      {"-5", 0x00},
      {"12.0", 0x0C},
  };
  ControllerRig rig;
  auto pro = rig.connect({"--side", "P", "--serial", "p"});
  ASSERT_TRUE(pro->waitForStartUp());
  for (const auto& [mask, sent] : masks) {
    SCOPED_TRACE(mask);
    rig.bridge().writeLine(R"({"cmd":"lights","mask":)" + mask + "}");
    const auto lights = pro->waitUntil([](const Json& l) { return l["t"] == "lights"; });
    ASSERT_TRUE(lights);
    EXPECT_EQ((*lights)["mask"], sent);
  }
}

TEST(ControllerBadInput, NonsenseOnTheVirtualHidSocketLeavesOtherControllersWorking) {
  ControllerRig rig;
  auto good = rig.connect({"--side", "P", "--serial", "good"});
  ASSERT_TRUE(good->waitForStartUp());

  // First messages that describe no device: each connection is closed, nothing is logged but
  // the reason a description too long to read whole is refused.
  std::mt19937 random(20261218);
  std::string noise(300, '\0');
  for (auto& byte : noise) byte = static_cast<char>(random());
  const std::string longName(600, 'n');  // a description longer than a report
  for (const std::string& first : {
           noise,
           std::string("{}"),
           std::string(""),
           description({{"vendor", 0x057E}}),
           description({{"vendor", -1}, {"product", 0x2007}}),
           description({{"vendor", 0x057E}, {"product", 70000}}),
           description({{"vendor", 1e30}, {"product", 0x2007}}),
           description({{"vendor", 0x057E}, {"product", 0x2007}, {"name", 5}}),
           std::string(R"({"vendor":1406,"product":8199,"location":18446744073709551616})"),
           std::string(R"({"vendor":1406,"prod)"),
           std::string(R"({"vendor":1406,"product":8199,"location":-1})"),
           description({{"vendor", 0x057E}, {"product", 0x2007}, {"name", longName}}),
       }) {
    SCOPED_TRACE(testing::PrintToString(first.substr(0, 80)));
    RawPeer peer(rig.socket());
    peer.send(first);
    EXPECT_TRUE(peer.closedByBridge(2s));
  }
  EXPECT_EQ(rig.waitFor("log"),
            (Json{{"t", "log"},
                  {"msg", "虚拟 HID 设备的描述有 640 字节，超过上限 512 字节，连接已关闭"},
                  {"code", "vhid_description_too_long"}}));
  // A device of another vendor is ignored without a word; an unknown Nintendo one is logged.
  RawPeer stranger(rig.socket());
  stranger.send(description({{"vendor", 0x1234}, {"product", 0x2007}, {"serial", "s"}}));
  RawPeer grip(rig.socket());
  grip.send(description({{"vendor", 0x057E}, {"product", 0x200E}, {"name", "Grip"}}));
  EXPECT_EQ(rig.waitFor("log"),
            (Json{{"t", "log"},
                  {"msg", "忽略未知任天堂设备 pid=0x200e Grip"},
                  {"code", "unknown_nintendo_device"}}));

  // A right Joy-Con that then sends reports of any length and id, and leaves in mid-burst.
  auto noisy = std::make_unique<RawPeer>(rig.socket());
  noisy->send(description({{"vendor", 0x057E}, {"product", 0x2007}, {"serial", "noisy"}}));
  EXPECT_TRUE(
      rig.waitUntil([](const Json& e) { return e["t"] == "joy_conn" && e["id"] == "noisy"; }));
  constexpr int kReports = 3000;
  constexpr uint8_t kKnownIds[] = {0x30, 0x21, 0x3F};
  // Every fourth a flash reply for one of the calibration blocks, with any length byte.
  constexpr uint16_t kCalibrationAddresses[] = {0x6020, 0x603D, 0x8010, 0x8026};
  for (int i = 0; i < kReports; ++i) {
    std::string report(1 + random() % 700, '\0');
    for (auto& byte : report) byte = static_cast<char>(random());
    if (i % 2 == 0) report[0] = static_cast<char>(kKnownIds[random() % 3]);
    if (i % 4 == 1 && report.size() > 20) {
      const uint16_t address = kCalibrationAddresses[random() % 4];
      report[0] = 0x21;
      report[14] = 0x10;
      report.replace(15, 4,
                     {static_cast<char>(address & 0xFF), static_cast<char>(address >> 8), 0, 0});
    }
    noisy->send(report);
    if (i % 100 == 0) noisy->drain();  // room for the bridge's replies
  }
  noisy.reset();
  EXPECT_TRUE(rig.waitUntil([](const Json& e) {
    return e["t"] == "joy_conn" && e["id"] == "noisy" && e["connected"] == false;
  }));

  rig.bridge().send({{"cmd", "lights"}, {"side", "P"}, {"mask", 0x0A}});
  EXPECT_TRUE(
      good->waitUntil([](const Json& l) { return l["t"] == "lights" && l["mask"] == 0x0A; }));
  rig.bridge().send({{"cmd", "ping"}, {"id", 4}});
  EXPECT_EQ(rig.waitFor("pong"), (Json{{"t", "pong"}, {"id", 4}}));
  EXPECT_FALSE(rig.bridge().waitExit(0ms)) << "the bridge is still running";
}

}  // namespace
}  // namespace quorvel::test
