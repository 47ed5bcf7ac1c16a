#pragma once

#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "hid/hid.h"
#include "joycon/controller_traits.h"
#include "virtual_joycon/virtual_joycon.h"

namespace quorvel::test {

// Discovery driven by the test: devices arrive and leave when told, each backed by a
// VirtualJoyCon (or failing to open with a status).
class FakeDiscovery final : public HidDiscovery {
 public:
  explicit FakeDiscovery(int startStatus = 0) : startStatus_(startStatus) {}

  void start(Arrived arrived, Removed removed, Troubled troubled) override {
    arrived_ = std::move(arrived);
    removed_ = std::move(removed);
    troubled_ = std::move(troubled);
    if (startStatus_ != 0) {
      troubled_({.problem = HidProblem::discoveryUnavailable, .status = startStatus_});
    }
  }
  // A source's trouble after start, as the virtual socket reports a device it refused.
  void trouble(const HidTrouble& trouble) { troubled_(trouble); }

  // Returns whether the manager opened it then. The manager may keep the opener and open it
  // later (opens() counts every call); the controller must outlive the discovery.
  bool arrive(const HidDeviceInfo& info, VirtualJoyCon* controller, int openStatus = 0) {
    const int before = opens_;
    arrived_(info,
             [this, controller, openStatus]() -> std::variant<std::unique_ptr<HidDevice>, int> {
               ++opens_;
               if (controller == nullptr) return openStatus;
               return controller->hidDevice();
             });
    return opens_ > before;
  }
  int opens() const { return opens_; }
  void remove(const HidDeviceInfo& info) { removed_(info); }

 private:
  int startStatus_;
  int opens_ = 0;
  Arrived arrived_;
  Removed removed_;
  Troubled troubled_;
};

inline HidDeviceInfo nintendo(uint16_t product, std::optional<std::string> serial,
                              std::optional<int64_t> location = std::nullopt,
                              std::optional<std::string> name = std::nullopt) {
  return HidDeviceInfo{0x057E, product, std::move(name), std::move(serial), location};
}

inline constexpr uint16_t kLeftJoyCon = 0x2006;
inline constexpr uint16_t kRightJoyCon = 0x2007;
inline constexpr uint16_t kProController = 0x2009;

inline uint16_t productOf(JoySide side) {
  switch (side) {
    case JoySide::left:
      return kLeftJoyCon;
    case JoySide::right:
      return kRightJoyCon;
    case JoySide::pro:
      return kProController;
  }
  return 0;
}

// The product table's row of a side's controller.
inline ControllerTraits traitsOf(JoySide side) { return *traitsOfProduct(productOf(side)); }

// "Joy-Con pad-1" on `bus`, a controller of `side`.
inline HidDeviceInfo padInfo(JoySide side, HidBus bus = HidBus::bluetooth) {
  HidDeviceInfo info = nintendo(productOf(side), "pad-1", std::nullopt, "Joy-Con");
  info.bus = bus;
  return info;
}

}  // namespace quorvel::test
