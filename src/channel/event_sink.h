#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "channel/notices.h"

namespace quorvel {

using Json = nlohmann::json;

// Where events go. The bridge's sink writes one JSON line per event to standard output;
// tests record them. emit may be called from any thread and never blocks on the reader.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const Json& event) = 0;
  // Lines a source has written itself, each one event exactly as the writer would write it
  // (compact JSON and a line feed): for a source that produces events in floods, so that the
  // writer is handed (and woken for) a whole batch at a time and serialises nothing. Sinks
  // that keep events rather than bytes read them back.
  virtual void emitLines(const std::string& lines) {
    std::size_t start = 0;
    for (auto end = lines.find('\n'); end != std::string::npos; end = lines.find('\n', start)) {
      emit(Json::parse(lines.data() + start, lines.data() + end));
      start = end + 1;
    }
  }

  // Ready lines of a source that the network drives and that can be held back: written like
  // emitLines, but they count against a bound on what such lines may hold on the queue. False
  // once the bound is reached: the source should stop producing until the room handler runs.
  // Every other line (controllers, speech, commands) is never held back.
  virtual bool emitBoundedLines(const std::string& lines) {
    emitLines(lines);
    return true;
  }
  // How many more bytes of such lines the bound takes now (0 when it is reached): the source
  // reads its next input only while there is room, so the bound holds to one line.
  virtual std::size_t boundedRoom() { return SIZE_MAX; }
  // The one handler of the bounded source: runs, on any thread, once the queue has drained
  // after emitBoundedLines said false.
  // By value: the sinks that have a bounded source keep it.
  virtual void onBoundedRoom(
      std::function<void()> room) {  // NOLINT(performance-unnecessary-value-param)
    (void)room;
  }

  // A notice of the catalogue for the parent to show: {"t":"log","msg":text,"code":code}.
  void notify(Notice notice, NoticeFields fields = {}) { emit(logEvent(notice, fields)); }
};

}  // namespace quorvel
