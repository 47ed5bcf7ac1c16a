#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/display_query.h"

namespace quorvel::platform {

// Displays as RandR 1.5 monitors of the X display `server` names (DISPLAY's value). A thread of its own keeps
// one connection and a snapshot of the monitors, read when it connects and again on every
// change RandR reports and every kRefreshPeriod (RandR reports no change of monitors that
// clients define); a query answers from the snapshot at once, so a hung or stopped
// server holds nothing up and the answer is what was last known. Only a query before the
// first snapshot waits, at most kFirstSnapshotLimit in all. A broken connection is opened
// afresh every kReconnectPeriod (with no server named nothing is looked for). A monitor is identified
// by the RandR id of its first output, or by its name's atom when it has none; the main display is
// the primary monitor, else the first. Without an X display (or RandR 1.5) there is no display.
class XrandrDisplays final : public DisplayQuery {
 public:
  static constexpr std::chrono::milliseconds kFirstSnapshotLimit{500};
  static constexpr std::chrono::milliseconds kReconnectPeriod{1000};
  static constexpr std::chrono::milliseconds kRefreshPeriod{1000};

  explicit XrandrDisplays(std::optional<std::string> server);
  ~XrandrDisplays() override;
  XrandrDisplays(const XrandrDisplays&) = delete;
  XrandrDisplays& operator=(const XrandrDisplays&) = delete;

  std::vector<Entry> displays() override;

 private:
  struct Snapshot;
  class Watcher;
  std::shared_ptr<Watcher> watcher_;
};

}  // namespace quorvel::platform
