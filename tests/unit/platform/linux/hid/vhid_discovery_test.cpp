// The virtual HID socket as a discovery source: connections as devices, their description,
// their reports both ways and their removal, and what the socket path may hold.
#include "platform/linux/hid/vhid_discovery.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/manual_loop.h"

namespace quorvel::platform {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class VirtualHidDiscoveryTest : public ::testing::Test {
 protected:
  // Subclass tests get a directory of their own, so a socket file left by one cannot meet another.
  // mkdtemp writes the chosen name over the X's in place, which is why the template is a writable
  // array and not a string literal.
  void SetUp() override {
    char dir[] = "/tmp/quorvel-vhid-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/vhid.sock";
  }
  void TearDown() override {
    // A test that closes a client by hand must also clear clients_. Otherwise the number is closed
    // a second time here, when it may already belong to another descriptor.
    for (int fd : clients_) ::close(fd);
    // Opened devices in devices_ are still alive at this point, so a device has to tolerate its
    // discovery going first.
    discovery_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // Tests that put something at the path do so before calling this, since what start() finds there
  // decides whether it listens or reports trouble.
  void startDiscovery() {
    discovery_ = std::make_unique<VirtualHidDiscovery>(loop_, path_);
    discovery_->start(
        [this](const HidDeviceInfo& info, const HidDiscovery::Opener& open) {
          arrived_.push_back(info);
          if (openOnArrival_) {
            auto result = open();
            // Alternative 0 of the opener's result is the device. A failed open is dropped without
            // a word, so a test that needs the device checks devices_.size() first.
            if (auto* device = std::get_if<0>(&result)) devices_.push_back(std::move(*device));
          }
        },
        [this](const HidDeviceInfo& info) { removed_.push_back(info); },
        [this](const HidTrouble& trouble) { troubles_.push_back(trouble); });
  }
  // A connection still waiting in the listener's backlog.
  int connectWithoutAccepting() {
    // SOCK_SEQPACKET keeps message boundaries: one write is one message at the other end, so
    // descriptions and reports need no framing.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    // A function that returns a value cannot use ASSERT_EQ, so a failed connect is recorded and
    // the test carries on.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    clients_.push_back(fd);
    return fd;
  }
  // Runs the loop once so that the listener accepts. The description is sent afterwards and needs
  // another runPending() before it is read.
  int connectClient() {
    const int fd = connectWithoutAccepting();
    loop_.runPending();
    return fd;
  }
  // ASSERT_EQ returns from this helper alone; after a short write the calling test still continues
  // with its next line.
  static void send(int fd, const Bytes& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // 0 when the bridge has closed the connection.
  static ssize_t receive(int fd, Bytes& into) {
    into.assign(256, 0);
    // MSG_DONTWAIT makes an open but idle connection return -1 at once, so a result of 0 really
    // means closed and a test cannot hang here.
    const ssize_t count = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    into.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return count;
  }

  // Declared first and therefore destroyed last, because the discovery and its devices were built
  // on this loop.
  test::ManualLoop loop_;
  std::vector<HidTrouble> troubles_;
  std::string dir_;
  std::string path_;
  std::unique_ptr<VirtualHidDiscovery> discovery_;
  bool openOnArrival_ = true;
  std::vector<HidDeviceInfo> arrived_;
  std::vector<HidDeviceInfo> removed_;
  std::vector<std::unique_ptr<HidDevice>> devices_;
  std::vector<int> clients_;
};

TEST_F(VirtualHidDiscoveryTest, ConnectionIsADeviceFromArrivalToRemoval) {
  startDiscovery();
  const int client = connectClient();
  send(
      client,
      bytesOf(
          R"j({"vendor":1406,"product":8199,"name":"Joy-Con (R)","serial":"sim-R","location":171})j"));
  loop_.runPending();
  ASSERT_EQ(arrived_.size(), 1u);
  // The description carries decimal numbers: 1406 is 0x057E and 8199 is 0x2007 (8192 + 7).
  EXPECT_EQ(arrived_[0].vendorId, 0x057E);
  EXPECT_EQ(arrived_[0].productId, 0x2007);
  EXPECT_EQ(arrived_[0].product, "Joy-Con (R)");
  EXPECT_EQ(arrived_[0].serial, "sim-R");
  EXPECT_EQ(arrived_[0].location, 171);
  ASSERT_EQ(devices_.size(), 1u);

  std::vector<Bytes> inputs;
  devices_[0]->onInputReport(
      [&](std::span<const uint8_t> r) { inputs.emplace_back(r.begin(), r.end()); });
  // Once the description has been taken, further messages on the same connection are input reports
  // and arrive byte for byte, first byte included.
  send(client, Bytes{0x30, 0x01, 0x90});
  loop_.runPending();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0], (Bytes{0x30, 0x01, 0x90}));

  // The report reaches the client without another turn of the loop, as one message of exactly
  // these ten bytes.
  devices_[0]->writeOutputReport(Bytes{0x10, 0x00, 0x00, 0x01, 0x40, 0x40, 0x00, 0x01, 0x40, 0x40});
  Bytes out;
  ASSERT_EQ(receive(client, out), 10);
  EXPECT_EQ(out[0], 0x10);

  ::close(client);
  clients_.clear();
  // The hangup is noticed when the loop runs. The removal carries the description given on
  // arrival, so the owner can tell which device went.
  loop_.runPending();
  ASSERT_EQ(removed_.size(), 1u);
  EXPECT_EQ(removed_[0].serial, "sim-R");
}

TEST_F(VirtualHidDiscoveryTest, RunningOutOfDescriptorsWaitsInsteadOfSpinning) {
  startDiscovery();
  // The connection must stay in the backlog until the descriptors are gone. Connecting and writing
  // already work there, so the description waits in the kernel too.
  const int client = connectWithoutAccepting();
  send(client, bytesOf(R"j({"vendor":1406,"product":8198,"serial":"late"})j"));

  // A sanitizer's type check takes a pipe the first time it meets a type; with no descriptor
  // left it would see every object as unreadable. The timer types used below are met here first.
  loop_.after(0.0, [] {}).reset();
  // No descriptor left for the accepted connection.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free number, and RLIMIT_NOFILE is one above the highest number allowed.
  // If dup gives 9, a limit of 9 permits 0 to 8: with those in use, the next accept fails while
  // open descriptors keep working.
  const int lowestFree = ::dup(0);
  ::close(lowestFree);
  rlimit exhausted = saved;
  exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  loop_.runPending();  // returns: the listener is not watched while it cannot accept
  // The limit holds for the whole process, so it is put back before anything else is checked.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(arrived_.empty());

  // Time on the manual loop moves by hand, so this second stands for the wait before accepting is
  // tried again; a longer retry delay would fail the test.
  loop_.advance(1.0);
  ASSERT_EQ(arrived_.size(), 1u);  // the waiting connection is taken once descriptors are back
  EXPECT_EQ(arrived_[0].serial, "late");
}

TEST_F(VirtualHidDiscoveryTest, OnlyVendorAndProductAreRequired) {
  startDiscovery();
  send(connectClient(), bytesOf(R"j({"vendor":1406,"product":8201})j"));
  loop_.runPending();
  ASSERT_EQ(arrived_.size(), 1u);
  EXPECT_FALSE(arrived_[0].product);
  EXPECT_FALSE(arrived_[0].serial);
  EXPECT_FALSE(arrived_[0].location);
  EXPECT_EQ(arrived_[0].bus, HidBus::bluetooth);
}

TEST_F(VirtualHidDiscoveryTest, BusNamesTheLink) {
  startDiscovery();
  send(connectClient(), bytesOf(R"j({"vendor":1406,"product":8201,"bus":"usb"})j"));
  // Connecting the second client runs the loop, which reads the first one's description. The usb
  // device is therefore at index 0 regardless of the order in which ready sockets are served.
  send(connectClient(), bytesOf(R"j({"vendor":1406,"product":8201,"bus":"bluetooth"})j"));
  loop_.runPending();
  ASSERT_EQ(arrived_.size(), 2u);
  EXPECT_EQ(arrived_[0].bus, HidBus::usb);
  EXPECT_EQ(arrived_[1].bus, HidBus::bluetooth);
}

TEST_F(VirtualHidDiscoveryTest, FirstMessageThatIsNoDescriptionClosesTheConnection) {
  startDiscovery();
  // The rows cover text that is not a JSON object, a missing vendor or product, wrong types, and
  // values out of range: 70000 does not fit in 16 bits. A null serial is not the same as an absent
  // one, and the bus name is case-sensitive.
  const char* messages[] = {
      "not json",
      "[1406, 8199]",
      R"j("text")j",
      R"j({"product":8199})j",
      R"j({"vendor":1406})j",
      R"j({"vendor":"1406","product":8199})j",
      R"j({"vendor":1406,"product":70000})j",
      R"j({"vendor":1406,"product":8199.5})j",
      R"j({"vendor":1406,"product":8199,"name":7})j",
      R"j({"vendor":1406,"product":8199,"serial":null})j",
      R"j({"vendor":1406,"product":8199,"location":"ab"})j",
      R"j({"vendor":1406,"product":8199,"bus":"USB"})j",
      R"j({"vendor":1406,"product":8199,"bus":3})j",
      R"j({"vendor":1406,"product":8199,"location":-1})j",
  };
  for (const char* message : messages) {
    SCOPED_TRACE(message);
    const int client = connectClient();
    send(client, bytesOf(message));
    loop_.runPending();
    Bytes ignored;
    EXPECT_EQ(receive(client, ignored), 0) << "connection still open";
  }
  EXPECT_TRUE(arrived_.empty());
  // A connection that did not become a device must not be reported as removed either.
  EXPECT_TRUE(removed_.empty());
}

TEST_F(VirtualHidDiscoveryTest, DescriptionLongerThanAReportIsRefusedWithAReason) {
  startDiscovery();
  // Cut at 512 bytes this would still end in a name, closed by the cut: refused instead.
  const auto padded = [](std::size_t size) {
    std::string text = R"j({"vendor":1406,"product":8199,"name":")j";
    text.append(size - text.size() - 2, 'x');
    return text + "\"}";
  };
  const int accepted = connectClient();
  send(accepted, bytesOf(padded(512)));
  loop_.runPending();
  ASSERT_EQ(arrived_.size(), 1u);
  EXPECT_TRUE(troubles_.empty());

  const int refused = connectClient();
  send(refused, bytesOf(padded(513)));
  loop_.runPending();
  Bytes ignored;
  EXPECT_EQ(receive(refused, ignored), 0) << "connection still open";
  EXPECT_EQ(arrived_.size(), 1u);
  ASSERT_EQ(troubles_.size(), 1u);
  EXPECT_EQ(troubles_[0].problem, HidProblem::virtualDescriptionTooLong);
  // The status holds the message's real length, 513, and not the 512 bytes that fit, so the
  // trouble can say by how much it was too long.
  EXPECT_EQ(troubles_[0].status, 513);
  EXPECT_EQ(troubles_[0].limit, 512);
}

TEST_F(VirtualHidDiscoveryTest, DeviceNeverOpenedIsStillRemovedWhenItCloses) {
  openOnArrival_ = false;
  startDiscovery();
  const int client = connectClient();
  send(client, bytesOf(R"j({"vendor":1406,"product":4660})j"));
  send(client, Bytes{0x30, 0x00});  // read and dropped while nobody opened it
  loop_.runPending();
  ASSERT_EQ(arrived_.size(), 1u);
  ::close(client);
  clients_.clear();
  loop_.runPending();
  EXPECT_EQ(removed_.size(), 1u);
}

TEST_F(VirtualHidDiscoveryTest, SocketIsPrivateToItsOwner) {
  startDiscovery();
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask drops the file type bits. On Linux, connecting to a Unix socket needs write
  // permission on its file, so mode 0600 keeps other ordinary users from posing as a device.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(troubles_.empty());
}

TEST_F(VirtualHidDiscoveryTest, StaleSocketIsReplaced) {
  {
    VirtualHidDiscovery earlier(loop_, path_);
    earlier.start([](const HidDeviceInfo&, const HidDiscovery::Opener&) {},
                  [](const HidDeviceInfo&) {}, [](const HidTrouble&) {});
    // A crashed bridge leaves its socket file behind: keep it by linking it elsewhere.
    ASSERT_EQ(::link(path_.c_str(), (path_ + ".kept").c_str()), 0);
  }
  // The second name kept the socket's inode alive while its listener went away. Moving it back
  // leaves a socket file at the path that nobody listens on, which start() must replace without
  // reporting trouble.
  ASSERT_EQ(::rename((path_ + ".kept").c_str(), path_.c_str()), 0);
  startDiscovery();
  EXPECT_TRUE(troubles_.empty());
  send(connectClient(), bytesOf(R"j({"vendor":1406,"product":8198})j"));
  loop_.runPending();
  EXPECT_EQ(arrived_.size(), 1u);
}

// A second bridge on the same path must not take the socket from a first that still runs.
TEST_F(VirtualHidDiscoveryTest, LiveSocketIsLeftToItsListenerAndLogged) {
  startDiscovery();
  std::vector<HidTrouble> secondTroubles;
  VirtualHidDiscovery second(loop_, path_);
  second.start([](const HidDeviceInfo&, const HidDiscovery::Opener&) {},
               [](const HidDeviceInfo&) {},
               [&](const HidTrouble& trouble) { secondTroubles.push_back(trouble); });
  loop_.runPending();  // the first sees the probe's connection come and go
  ASSERT_EQ(secondTroubles.size(), 1u);
  EXPECT_EQ(secondTroubles[0].problem, HidProblem::virtualSocketInUse);
  EXPECT_EQ(secondTroubles[0].path, path_);
  // Connecting through the path shows that it still leads to the first listener. The probe closed
  // before describing itself, so it counts as neither an arrival nor a removal.
  send(connectClient(), bytesOf(R"j({"vendor":1406,"product":8198})j"));
  loop_.runPending();
  EXPECT_EQ(arrived_.size(), 1u);
  EXPECT_TRUE(removed_.empty());
}

TEST_F(VirtualHidDiscoveryTest, OtherFileAtThePathIsLeftAloneAndLogged) {
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // discovery looks at the path.
  std::ofstream(path_) << "keep me";
  startDiscovery();
  ASSERT_EQ(troubles_.size(), 1u);
  EXPECT_EQ(troubles_[0].problem, HidProblem::virtualPathTaken);
  EXPECT_EQ(troubles_[0].path, path_);
  std::string content;
  std::getline(std::ifstream(path_), content);
  EXPECT_EQ(content, "keep me");
}

}  // namespace
}  // namespace quorvel::platform
