#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "channel/event_line.h"
#include "channel/event_sink.h"

namespace quorvel::test {

// Keeps every event that would have been written (after the same validity check as the real
// writer), for unit tests. Thread-safe: the receiver emits from its own loop.
class RecordingSink final : public EventSink {
 public:
  void emit(const Json& event) override {
    if (!eventLine(event)) return;
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Events whose "t" is type, in order.
  std::vector<Json> ofType(const std::string& type) const {
    std::vector<Json> matching;
    for (const auto& event : events()) {
      if (event.value("t", "") == type) matching.push_back(event);
    }
    return matching;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Json> events_;
};

}  // namespace quorvel::test
