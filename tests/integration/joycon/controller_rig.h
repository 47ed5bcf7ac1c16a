#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/bridge_process.h"

namespace quorvel::test {

// The lines whose "t" is type, in order.
std::vector<nlohmann::json> ofType(const std::vector<nlohmann::json>& lines,
                                   const std::string& type);
// The rumble frames of every report in `lines`, in order, as the simulator prints them:
// lowercase hex, two digits a byte.
std::vector<std::string> framesOf(const std::vector<nlohmann::json>& lines);

// One simulator process: a virtual controller connected to the bridge's virtual HID socket.
// Its stdout lines are what the bridge sent it.
class Simulator : public BridgeProcess {
 public:
  Simulator(const std::string& socket, std::vector<std::string> args);
  void command(const std::string& line) { writeLine(line); }
  // The lines that arrive within `window`.
  std::vector<nlohmann::json> collect(std::chrono::milliseconds window);
  // Reads until a line matches; the lines before it are dropped. Nothing at the deadline.
  std::optional<nlohmann::json> waitUntil(const std::function<bool(const nlohmann::json&)>& match,
                                          std::chrono::milliseconds timeout = 5s);
  // Until the start-up sequence has been received: its last step is the HOME light, or the
  // last flash read on a left Joy-Con, which has no HOME light.
  bool waitForStartUp(bool leftJoyCon = false);
};

// The real bridge listening on a fresh virtual HID socket in its own temporary folder.
class ControllerRig {
 public:
  explicit ControllerRig(std::map<std::string, std::string> env = {});
  // The bridge started with these options (arguments, stderr), and the socket added to its env.
  explicit ControllerRig(BridgeProcess::Options options);
  ~ControllerRig();

  BridgeProcess& bridge() { return *bridge_; }
  const std::string& socket() const { return socket_; }
  // A simulator that has connected; args after --socket.
  std::unique_ptr<Simulator> connect(std::vector<std::string> args);
  // Reads bridge events until one of type `type` (and "id" `id`, when given) arrives.
  std::optional<nlohmann::json> waitFor(const std::string& type, const std::string& id = "",
                                        std::chrono::milliseconds timeout = 5s);
  std::optional<nlohmann::json> waitUntil(const std::function<bool(const nlohmann::json&)>& match,
                                          std::chrono::milliseconds timeout = 5s);
  // The bridge's events within `window`.
  std::vector<nlohmann::json> collect(std::chrono::milliseconds window);

 private:
  std::string dir_;
  std::string socket_;
  std::unique_ptr<BridgeProcess> bridge_;
};

}  // namespace quorvel::test
