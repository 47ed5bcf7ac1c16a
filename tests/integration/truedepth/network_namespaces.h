#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::test {

// Network namespaces made for one test ("quorvel-TAG-PID-a", "-b", ...) and deleted with it,
// also when the test fails half-way. Veth pairs are made inside them and never exist in the
// machine's own namespace, whose interfaces never see the tests' traffic.
class NetworkNamespaces {
 public:
  NetworkNamespaces(const std::string& tag, std::size_t count);
  ~NetworkNamespaces();
  NetworkNamespaces(const NetworkNamespaces&) = delete;
  NetworkNamespaces& operator=(const NetworkNamespaces&) = delete;

  // Empty when every namespace was made and every step since worked; otherwise what failed.
  const std::string& failure() const { return failure_; }
  // True when no namespace could be made at all (not root, no netns support).
  bool cannotMakeNamespaces() const { return cannotMakeNamespaces_; }
  const std::string& name(std::size_t i) const { return names_[i]; }

  // A veth pair, `near` in namespace `a` and `far` in namespace `b`, both up (multicast on),
  // and the loopback of both up too.
  bool link(std::size_t a, const std::string& near, std::size_t b, const std::string& far);
  // `ip -n NAME args...` for namespace i; a failure is remembered in failure().
  bool ip(std::size_t i, std::vector<std::string> args);
  // argv as run inside the namespace named netns.
  static std::vector<std::string> inside(const std::string& netns, std::vector<std::string> argv);
  // Runs make with this thread in namespace i, then back in its own: sockets made there stay
  // there. False when the namespace could not be entered (make did not run).
  bool within(std::size_t i, const std::function<void()>& make) const;

 private:
  std::vector<std::string> names_;
  std::vector<std::string> made_;
  std::string failure_;
  bool cannotMakeNamespaces_ = false;
};

}  // namespace quorvel::test
