/*
 * Creates and deletes network namespaces by running the `ip` tool, and moves the calling thread
 * between them with setns. The constructor fixes all the names first, then records each namespace
 * in made_ once it exists, so the destructor deletes just those. The first failure stays in
 * failure_ and turns later link and ip calls into no-ops that return false.
 */
#include "integration/truedepth/network_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "support/process/child_process.h"

namespace quorvel::test {
namespace {

bool run(const std::vector<std::string>& argv) { return runAndRead(argv).has_value(); }

// The descriptor of a network namespace, closed with it.
class NamespaceFd {
 public:
  explicit NamespaceFd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~NamespaceFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  NamespaceFd(const NamespaceFd&) = delete;
  NamespaceFd& operator=(const NamespaceFd&) = delete;
  // setns moves the calling thread alone; other threads keep their namespace.
  bool enter() const { return fd_ >= 0 && ::setns(fd_, CLONE_NEWNET) == 0; }

 private:
  int fd_;
};

}  // namespace

NetworkNamespaces::NetworkNamespaces(const std::string& tag, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // The pid keeps test processes running side by side apart; i = 1 gives the suffix "-b".
    names_.push_back("quorvel-" + tag + "-" + std::to_string(::getpid()) + "-" +
                     static_cast<char>('a' + i));
  }
  if (::geteuid() != 0) {
    cannotMakeNamespaces_ = true;
    failure_ = "network namespaces need root";
    return;
  }
  for (const auto& name : names_) {
    if (!run({"ip", "netns", "add", name})) {
      // With two namespaces, failing on "-a" sets this; failing on "-b" leaves it false, with
      // failure_ set.
      cannotMakeNamespaces_ = made_.empty();
      failure_ = "cannot make network namespace " + name;
      return;
    }
    made_.push_back(name);
  }
}

NetworkNamespaces::~NetworkNamespaces() {
  for (const auto& name : made_) run({"ip", "netns", "delete", name});
}

bool NetworkNamespaces::link(std::size_t a, const std::string& near, std::size_t b,
                             const std::string& far) {
  // The pair is made inside the first namespace and its peer moved to the second.
  return ip(a, {"link", "add", near, "type", "veth", "peer", "name", far, "netns", name(b)}) &&
         ip(a, {"link", "set", "lo", "up"}) && ip(b, {"link", "set", "lo", "up"}) &&
         ip(a, {"link", "set", near, "up", "multicast", "on"}) &&
         ip(b, {"link", "set", far, "up", "multicast", "on"});
}

bool NetworkNamespaces::ip(std::size_t i, std::vector<std::string> args) {
  if (!failure_.empty()) return false;
  args.insert(args.begin(), {"ip", "-n", name(i)});
  if (run(args)) return true;
  failure_ = "cannot run:";
  for (const auto& arg : args) failure_ += " " + arg;
  return false;
}

std::vector<std::string> NetworkNamespaces::inside(const std::string& netns,
                                                   std::vector<std::string> argv) {
  // An empty argv yields the bare four-word prefix, to put before another command.
  argv.insert(argv.begin(), {"ip", "netns", "exec", netns});
  return argv;
}

bool NetworkNamespaces::within(std::size_t i, const std::function<void()>& make) const {
  // Opened before the switch, as this path follows the thread's current namespace and afterwards
  // would name the new one.
  const NamespaceFd home("/proc/thread-self/ns/net");
  const NamespaceFd there("/var/run/netns/" + name(i));
  if (!there.enter()) return false;
  make();
  return home.enter();
}

}  // namespace quorvel::test
