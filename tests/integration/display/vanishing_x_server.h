#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace quorvel::test {

// An X server that answers each client's connection setup (one screen, one visual, no
// extensions) and hangs up right after: the client's first request after the setup meets a
// closed connection, as when a real server goes away while a client connects to it. Listens on
// the local socket of a display number of its own.
class VanishingXServer {
 public:
  VanishingXServer();
  ~VanishingXServer();
  VanishingXServer(const VanishingXServer&) = delete;
  VanishingXServer& operator=(const VanishingXServer&) = delete;

  // ":N", or empty when no socket could be made.
  const std::string& name() const { return name_; }
  // How many connections it has answered and closed so far.
  int connections() const { return connections_.load(); }

 private:
  void serve();

  std::string name_;
  std::string path_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace quorvel::test
