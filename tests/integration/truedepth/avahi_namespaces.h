#pragma once

#include <memory>
#include <string>
#include <vector>

#include "integration/truedepth/network_namespaces.h"
#include "support/process/child_process.h"

namespace quorvel::test {

// Two network namespaces joined by a veth pair made inside them (the machine's own interfaces
// never see our multicast), each with a private D-Bus and an Avahi daemon that sees only its
// veth. The destructor kills every daemon by pid and deletes the namespaces, also when a test
// fails half-way.
class AvahiNamespaces {
 public:
  struct Side {
    std::string netns;
    std::string hostName;
    std::string address;
    std::string busAddress;  // DBUS_SYSTEM_BUS_ADDRESS for clients on this side
    std::unique_ptr<ChildProcess> bus;
    std::unique_ptr<ChildProcess> avahi;
  };

  AvahiNamespaces();
  ~AvahiNamespaces();
  AvahiNamespaces(const AvahiNamespaces&) = delete;
  AvahiNamespaces& operator=(const AvahiNamespaces&) = delete;

  // Empty when both sides are up; otherwise what went wrong.
  const std::string& failure() const { return failure_; }
  // True when the namespaces could not be made at all (not root, no netns support).
  bool cannotMakeNamespaces() const { return namespaces_.cannotMakeNamespaces(); }

  Side& bridgeSide() { return sides_[0]; }
  Side& phoneSide() { return sides_[1]; }
  // A side's Avahi daemon stopped by its pid, and started again on the same bus (what a
  // package upgrade does); start is true once the new daemon answers.
  void stopAvahi(Side& side) { side.avahi.reset(); }
  bool startAvahi(Side& side);
  // Runs a program inside a side's namespace with its bus, bounded in time.
  std::optional<std::string> runIn(const Side& side, std::vector<std::string> argv) const;
  struct Service {
    std::string name;
    std::string address;
    int port;
    std::vector<std::string> txt;  // the TXT record's strings, "key=value"
  };
  // The resolved "_quorvel._udp" services that `side` sees now.
  std::vector<Service> browse(const Side& side) const;

 private:
  bool setUpNetwork();
  bool startDaemons(Side& side);

  NetworkNamespaces namespaces_{"td", 2};  // deleted after the daemons in them have ended
  std::string dir_;
  std::vector<Side> sides_;
  std::string failure_;
};

}  // namespace quorvel::test
