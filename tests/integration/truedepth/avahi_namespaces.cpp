/*
 * Builds a two-sided test network in which each side runs its own D-Bus and Avahi daemon, and
 * reads back the services a side can see. The constructor works in strict order: scratch
 * directory, network, then bus before Avahi on each side, as Avahi registers on that bus. The
 * first step to fail leaves its reason in failure_ and ends the set-up, so callers check that
 * before using a side. Later queries go through runIn, which puts a client in the side's namespace
 * and points it at the side's bus; browse then parses what avahi-browse prints.
 */
#include "integration/truedepth/avahi_namespaces.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSubnet = "/24";
constexpr const char* kBridgeAddress = "10.231.77.1";
constexpr const char* kPhoneAddress = "10.231.77.2";
constexpr const char* kVethBridge = "qtd0";
constexpr const char* kVethPhone = "qtd1";
constexpr auto kDaemonStartLimit = 10s;

bool run(const std::vector<std::string>& argv) { return runAndRead(argv).has_value(); }

std::string avahiConfig(const std::string& hostName, const std::string& interface) {
  std::ostringstream config;
  config << "[server]\nhost-name=" << hostName
         << "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << interface << "\nenable-dbus=yes\n"
         << "[wide-area]\nenable-wide-area=no\n"
         << "[publish]\npublish-hinfo=no\npublish-workstation=no\npublish-domain=no\n"
         << "publish-aaaa-on-ipv4=no\npublish-a-on-ipv6=no\n"
         << "[reflector]\nenable-reflector=no\n";
  return config.str();
}

// Empty fields in the middle are kept, so positions stay fixed, but an empty field after the last
// semicolon is dropped: "a;;b;" gives "a", "" and "b".
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  for (std::string field; std::getline(stream, field, ';');) fields.push_back(field);
  return fields;
}

// avahi-browse -p writes "\DDD" (decimal) for a space, a dot and many other bytes of a name.
std::string unescape(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs three digits after the backslash, otherwise the backslash is copied as it stands. For
    // "A\032B" the digits are read as decimal 32, a space, and i skips to the last digit, giving
    // "A B".
    const bool escape = text[i] == '\\' && i + 3 < text.size() &&
                        std::all_of(text.begin() + static_cast<long>(i) + 1,
                                    text.begin() + static_cast<long>(i) + 4,
                                    [](unsigned char c) { return std::isdigit(c); });
    if (escape) {
      plain += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// avahi-browse -p writes a TXT record as its strings in double quotes, split by spaces.
std::vector<std::string> quotedStrings(const std::string& text) {
  std::vector<std::string> strings;
  for (std::size_t open = text.find('"'); open != std::string::npos;) {
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string::npos) break;
    // Unescaped only after the closing quote is found, so a quote written as \034 cannot end the
    // string early.
    strings.push_back(unescape(text.substr(open + 1, close - open - 1)));
    open = text.find('"', close + 1);
  }
  return strings;
}

}  // namespace

AvahiNamespaces::AvahiNamespaces() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/quorvel-avahi-XXXXXX";
  if (!::mkdtemp(pattern)) {
    failure_ = "cannot make a temporary directory";
    return;
  }
  dir_ = pattern;
  // Sized once and not resized afterwards, so references from bridgeSide() and phoneSide() stay
  // valid.
  sides_.resize(2);
  sides_[0].netns = namespaces_.name(0);
  sides_[0].hostName = "quorvel-bridge-host";
  sides_[0].address = kBridgeAddress;
  sides_[1].netns = namespaces_.name(1);
  sides_[1].hostName = "quorvel-phone-host";
  sides_[1].address = kPhoneAddress;
  if (!setUpNetwork()) return;
  for (auto& side : sides_) {
    if (!startDaemons(side)) return;
  }
}

AvahiNamespaces::~AvahiNamespaces() {
  // Avahi goes before the bus it is connected to, and both before the directory that holds their
  // socket and configuration.
  for (auto& side : sides_) {
    side.avahi.reset();
    side.bus.reset();
  }
  if (!dir_.empty()) run({"rm", "-rf", dir_});
}

bool AvahiNamespaces::setUpNetwork() {
  // The chain stops at the first failure, whose text is then taken from namespaces_. Both
  // addresses lie in the same /24, so the sides reach each other without a route.
  const bool linked =
      namespaces_.failure().empty() && namespaces_.link(0, kVethBridge, 1, kVethPhone) &&
      namespaces_.ip(0, {"addr", "add", sides_[0].address + kSubnet, "dev", kVethBridge}) &&
      namespaces_.ip(1, {"addr", "add", sides_[1].address + kSubnet, "dev", kVethPhone});
  if (!linked) failure_ = namespaces_.failure();
  return linked;
}

bool AvahiNamespaces::startDaemons(Side& side) {
  const std::string busPath = dir_ + "/" + side.netns + ".bus";
  const std::string configPath = dir_ + "/" + side.netns + ".conf";
  side.busAddress = "unix:path=" + busPath;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(configPath) << avahiConfig(
      side.hostName, side.netns == sides_[0].netns ? kVethBridge : kVethPhone);

  side.bus = std::make_unique<ChildProcess>(ChildProcess::Options{
      .argv = NetworkNamespaces::inside(
          side.netns,
          {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + side.busAddress}),
      .stopGrace = ChildProcess::kDaemonGrace});
  struct stat info {};
  // The socket file shows that the bus has been bound; Avahi started earlier could find no bus.
  if (!waitUntil([&] { return ::stat(busPath.c_str(), &info) == 0; }, kDaemonStartLimit)) {
    failure_ = "dbus-daemon did not start in " + side.netns;
    return false;
  }
  return startAvahi(side);
}

// Relies on the configuration and bus left by startDaemons, which is why it can also restart a
// stopped daemon. The path reaches the shell as $0, so it needs no escaping.
bool AvahiNamespaces::startAvahi(Side& side) {
  const std::string configPath = dir_ + "/" + side.netns + ".conf";
  // A private /run per daemon, so the two do not share a pid file or socket.
  side.avahi = std::make_unique<ChildProcess>(ChildProcess::Options{
      .argv = NetworkNamespaces::inside(side.netns,
                                        {"sh", "-c",
                                         "mount -t tmpfs tmpfs /run && exec avahi-daemon -f \"$0\" "
                                         "--no-drop-root --no-chroot --no-rlimits",
                                         configPath}),
      .env = {{"DBUS_SYSTEM_BUS_ADDRESS", side.busAddress}},
      .stopGrace = ChildProcess::kDaemonGrace});
  const bool up = waitUntil(
      [&] {
        const auto state = runIn(side, {"avahi-browse", "-a", "-t", "-p", "-k"});
        // Also ends the wait when the daemon has died, so the check below must ask again whether
        // it is running.
        return state.has_value() || !side.avahi->running();
      },
      kDaemonStartLimit);
  if (!up || !side.avahi->running()) {
    failure_ = "avahi-daemon did not start in " + side.netns;
    return false;
  }
  return true;
}

std::optional<std::string> AvahiNamespaces::runIn(const Side& side,
                                                  std::vector<std::string> argv) const {
  argv.insert(argv.begin(), {"env", "DBUS_SYSTEM_BUS_ADDRESS=" + side.busAddress});
  return runAndRead(NetworkNamespaces::inside(side.netns, std::move(argv)));
}

std::vector<AvahiNamespaces::Service> AvahiNamespaces::browse(const Side& side) const {
  std::vector<Service> resolved;
  const auto output = runIn(side, {"avahi-browse", "-r", "-p", "-t", "_quorvel._udp"});
  if (!output) return resolved;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    // =;interface;protocol;name;type;domain;host;address;port;txt
    const auto fields = splitFields(line);
    // Only "=" lines carry a resolved address and port; the port is field 8, hence at least nine
    // fields. A tenth, the TXT record, may be absent.
    if (fields.size() < 9 || fields[0] != "=") continue;
    resolved.push_back({unescape(fields[3]), fields[7], std::stoi(fields[8]),
                        fields.size() > 9 ? quotedStrings(fields[9]) : std::vector<std::string>{}});
  }
  return resolved;
}

}  // namespace quorvel::test
