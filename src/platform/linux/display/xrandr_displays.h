#pragma once

#include <chrono>
#include <memory>

#include "display/display_query.h"

namespace quorvel::platform {

// Displays as RandR 1.5 monitors of the X display named by DISPLAY, through one connection
// kept open (and reopened after it broke) on a thread of its own. The caller waits for each
// answer: a query the server does not answer within kQueryLimit (a hung server) gives all-zero
// geometry after that wait. A monitor is identified by
// the RandR id of its first output, or by its name's atom when it has none; the main display is
// the primary monitor, else the first. Without an X display (or RandR 1.5) there is no display:
// identifier 0 and all-zero geometry.
class XrandrDisplays final : public DisplayQuery {
 public:
  static constexpr std::chrono::milliseconds kQueryLimit{500};

  XrandrDisplays();
  ~XrandrDisplays() override;
  XrandrDisplays(const XrandrDisplays&) = delete;
  XrandrDisplays& operator=(const XrandrDisplays&) = delete;

  uint32_t mainDisplay() override;
  Geometry geometry(uint32_t display) override;

 private:
  class Worker;
  std::shared_ptr<Worker> worker_;
};

}  // namespace quorvel::platform
