// The bridge's DNS-SD advertisement, seen for real: the bridge and an Avahi daemon in one
// network namespace, a "phone" namespace browsing over a veth pair.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "integration/truedepth/avahi_namespaces.h"
#include "platform/linux/network/avahi_advertiser.h"
#include "support/bridge_process.h"
#include "support/manual_loop.h"
#include "support/process/child_process.h"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kAnnounceLimit = 15s;  // registration takes about a second, browsing another

class DnsSdTest : public testing::Test {
 protected:
  void SetUp() override {
    if (net.cannotMakeNamespaces())
      GTEST_SKIP() << "skipped: cannot make network namespaces: " << net.failure();
    ASSERT_TRUE(net.failure().empty()) << net.failure();
  }

  std::unique_ptr<BridgeProcess> startBridge() {
    BridgeProcess::Options options;
    options.prefix = {"ip", "netns", "exec", net.bridgeSide().netns};
    options.env = {{"QUORVEL_BRIDGE_NO_JOY", "1"},
                   {"DBUS_SYSTEM_BUS_ADDRESS", net.bridgeSide().busAddress}};
    auto bridge = std::make_unique<BridgeProcess>(options);
    const auto ready = bridge->waitFor("ready");
    EXPECT_TRUE(ready);
    if (ready) version = ready->value("version", "");
    return bridge;
  }

  // The service called `name` as the phone side resolves it, once it shows up.
  std::optional<AvahiNamespaces::Service> seenByPhone(const std::string& name) {
    std::optional<AvahiNamespaces::Service> found;
    waitUntil([&] { return (found = find(name)).has_value(); }, kAnnounceLimit);
    return found;
  }
  bool goneForPhone(const std::string& name) {
    return waitUntil([&] { return !find(name); }, kAnnounceLimit);
  }
  std::optional<AvahiNamespaces::Service> find(const std::string& name) {
    for (auto& service : net.browse(net.phoneSide())) {
      if (service.name == name) return service;
    }
    return std::nullopt;
  }

  AvahiNamespaces net;
  std::string version;  // the last bridge's, from its "ready"
};

TEST_F(DnsSdTest, PhoneSeesTheServiceWithItsNameAndPortUntilStop) {
  auto bridge = startBridge();
  bridge->send({{"cmd", "td_start"}, {"port", 0}, {"name", "Quorvel 书房"}});
  const auto listen = bridge->waitFor("td_listen");
  ASSERT_TRUE(listen);
  ASSERT_EQ((*listen)["ok"], true);
  const int port = (*listen)["port"];
  const auto service = bridge->waitFor("td_service", kAnnounceLimit);
  ASSERT_TRUE(service);
  EXPECT_EQ(*service, (json{{"t", "td_service"}, {"name", "Quorvel 书房"}}));

  const auto seen = seenByPhone("Quorvel 书房");
  ASSERT_TRUE(seen) << "the phone side never saw the service";
  EXPECT_EQ(seen->address, net.bridgeSide().address);
  EXPECT_EQ(seen->port, port);
  // The TXT record says which bridge this is.
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(seen->txt, std::vector<std::string>{"version=" + version});

  // A restart withdraws the old name and advertises the new one on the new port.
  bridge->send({{"cmd", "td_start"}, {"port", 0}, {"name", "Second Desk"}});
  const auto relisten = bridge->waitFor("td_listen");
  ASSERT_TRUE(relisten);
  ASSERT_TRUE(bridge->waitFor("td_service", kAnnounceLimit));
  const auto second = seenByPhone("Second Desk");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->port, (*relisten)["port"]);
  EXPECT_TRUE(goneForPhone("Quorvel 书房"));

  bridge->send({{"cmd", "td_stop"}});
  EXPECT_TRUE(goneForPhone("Second Desk"));
}

TEST_F(DnsSdTest, TakenNameIsRegisteredUnderTheAlternativeName) {
  // Another program on the bridge's host already has the name.
  ChildProcess other({.argv = {"ip", "netns", "exec", net.bridgeSide().netns, "avahi-publish", "-s",
                               "Desk", "_quorvel._udp", "9"},
                      .env = {{"DBUS_SYSTEM_BUS_ADDRESS", net.bridgeSide().busAddress}},
                      .stopGrace = ChildProcess::kDaemonGrace});
  ASSERT_TRUE(seenByPhone("Desk"));

  auto bridge = startBridge();
  bridge->send({{"cmd", "td_start"}, {"port", 0}, {"name", "Desk"}});
  const auto listen = bridge->waitFor("td_listen");
  ASSERT_TRUE(listen);
  EXPECT_EQ((*listen)["name"], "Desk");  // what was asked for
  const auto service = bridge->waitFor("td_service", kAnnounceLimit);
  ASSERT_TRUE(service);
  EXPECT_EQ((*service)["name"], "Desk #2");  // what was registered
  const auto renamed = seenByPhone("Desk #2");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->port, (*listen)["port"]);
}

TEST_F(DnsSdTest, NameTakenByAnotherHostOnTheLinkIsRenamedToo) {
  ChildProcess phoneService({.argv = {"ip", "netns", "exec", net.phoneSide().netns, "avahi-publish",
                                      "-s", "Shared Name", "_quorvel._udp", "9"},
                             .env = {{"DBUS_SYSTEM_BUS_ADDRESS", net.phoneSide().busAddress}},
                             .stopGrace = ChildProcess::kDaemonGrace});
  ASSERT_TRUE(seenByPhone("Shared Name"));

  auto bridge = startBridge();
  bridge->send({{"cmd", "td_start"}, {"port", 0}, {"name", "Shared Name"}});
  const auto service = bridge->waitFor("td_service", kAnnounceLimit);
  ASSERT_TRUE(service);
  EXPECT_EQ((*service)["name"], "Shared Name #2");
}

// The daemon may be missing when "td_start" comes and may restart later (an upgrade): the
// service goes up whenever the daemon runs, "td_service" each time, with no new command.
TEST_F(DnsSdTest, TheServiceFollowsTheDaemonAcrossItsAbsenceAndRestart) {
  auto bridge = startBridge();
  net.stopAvahi(net.bridgeSide());
  bridge->send({{"cmd", "td_start"}, {"port", 0}, {"name", "Patient Desk"}});
  const auto listen = bridge->waitFor("td_listen");
  ASSERT_TRUE(listen);
  ASSERT_EQ((*listen)["ok"], true);
  const auto waiting = bridge->waitFor("log");
  ASSERT_TRUE(waiting);
  EXPECT_EQ((*waiting)["msg"],
            "原深感：无法广播服务（Daemon not running），手机需要手动填写地址和端口");

  ASSERT_TRUE(net.startAvahi(net.bridgeSide()));
  auto service = bridge->waitFor("td_service", kAnnounceLimit);
  ASSERT_TRUE(service) << "no registration once the daemon appeared";
  EXPECT_EQ(*service, (json{{"t", "td_service"}, {"name", "Patient Desk"}}));
  auto seen = seenByPhone("Patient Desk");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->port, (*listen)["port"]);

  net.stopAvahi(net.bridgeSide());
  ASSERT_TRUE(net.startAvahi(net.bridgeSide()));
  service = bridge->waitFor("td_service", kAnnounceLimit);
  ASSERT_TRUE(service) << "no registration after the daemon restarted";
  EXPECT_EQ(*service, (json{{"t", "td_service"}, {"name", "Patient Desk"}}));
  seen = seenByPhone("Patient Desk");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->port, (*listen)["port"]);
}

// A name longer than a DNS label (63 bytes) is cut at a character boundary: 30 Chinese
// characters are 90 bytes, of which 21 characters (63 bytes) fit.
TEST_F(DnsSdTest, ALongNameIsShortenedToSixtyThreeBytes) {
  std::string name, fitting;
  for (int i = 0; i < 30; ++i) {
    name += "书";
    if (i < 21) fitting += "书";
  }
  auto bridge = startBridge();
  bridge->send({{"cmd", "td_start"}, {"port", 0}, {"name", name}});
  const auto listen = bridge->waitFor("td_listen");
  ASSERT_TRUE(listen);
  EXPECT_EQ((*listen)["name"], name);
  const auto service = bridge->waitFor("td_service", kAnnounceLimit);
  ASSERT_TRUE(service);
  EXPECT_EQ((*service)["name"], fitting);
  EXPECT_TRUE(seenByPhone(fitting));
}

// The advertiser's own contract, against the bridge side's daemon (reached through its bus
// socket): results arrive only through the loop it was given, and none after a withdraw.
TEST_F(DnsSdTest, AdvertiserDeliversOnlyThroughItsLoop) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", net.bridgeSide().busAddress.c_str(), 1);
  ManualLoop loop;
  platform::AvahiAdvertiser advertiser(loop);
  std::vector<std::string> registered;
  std::vector<std::thread::id> threads;
  const auto record = [&](const std::string& name) {
    registered.push_back(name);
    threads.push_back(std::this_thread::get_id());
  };

  advertiser.publish("Withdrawn At Once", "_quorvel._udp", 9, {record, [](const std::string&) {}});
  advertiser.withdraw();
  advertiser.publish("Loop Check", "_quorvel._udp", 9, {record, [](const std::string&) {}});
  ASSERT_TRUE(waitUntil(
      [&] {
        loop.runPending();
        return !registered.empty();
      },
      kAnnounceLimit));
  EXPECT_EQ(registered, std::vector<std::string>{"Loop Check"});
  EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_TRUE(seenByPhone("Loop Check"));
  EXPECT_FALSE(find("Withdrawn At Once"));

  advertiser.withdraw();
  EXPECT_TRUE(goneForPhone("Loop Check"));
  loop.runPending();
  EXPECT_EQ(registered.size(), 1u);
}

}  // namespace
}  // namespace quorvel::test
