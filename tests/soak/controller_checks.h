#pragma once

#include <string>
#include <vector>

#include "soak/command_stream.h"
#include "soak/line_tally.h"
#include "soak/virtual_controllers.h"

namespace quorvel::soak {

// The pass/fail checks of a run; each failure is printed as it is found.
class Verdict {
 public:
  void check(bool passed, const std::string& what);
  bool passed() const { return passed_; }

 private:
  bool passed_ = true;
};

// Prints each controller's figures and checks them: every button change reported once and in
// order, motion streamed, rumble received and ended, the last lights and HOME light shown.
void checkControllers(Verdict& verdict, const std::vector<VirtualControllers::State>& states,
                      const LineTally& tally, const CommandStream& commands,
                      double streamedSeconds);

}  // namespace quorvel::soak
