#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel {

using Json = nlohmann::json;

// Where events go. The bridge's sink writes one JSON line per event to standard output;
// tests record them. emit may be called from any thread and never blocks on the reader.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const Json& event) = 0;
  // Several events at once, in order: for a source that produces them in floods, so that the
  // writer is handed (and woken for) a whole batch at a time.
  virtual void emitAll(const std::vector<Json>& events) {
    for (const auto& event : events) emit(event);
  }

  // A free-text notice for the parent to show: exactly {"t":"log","msg":message}.
  void logMsg(const std::string& message) { emit(Json{{"t", "log"}, {"msg", message}}); }
};

}  // namespace quorvel
