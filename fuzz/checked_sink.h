#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "channel/event_line.h"
#include "channel/event_sink.h"
#include "reference_utf8.h"

namespace quorvel::fuzz {

// Stops the run with a message: libFuzzer reports the abort as a crash and keeps the input.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

// Every event must become one line that the parent can read back: valid UTF-8, a single line
// feed at its end, and a JSON object naming its type. A dropped event would be a lost line.
class CheckedSink final : public EventSink {
 public:
  void emit(const Json& event) override {
    const auto line = eventLine(event);
    if (!line)
      fail("event cannot be written: " +
           event.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!referenceUtf8(*line)) fail("event line is not UTF-8");
    if (line->find('\n') != line->size() - 1) fail("event line is not exactly one line");
    const Json back = Json::parse(*line, nullptr, /*allow_exceptions=*/false);
    if (!back.is_object() || !back.contains("t") || !back["t"].is_string()) {
      fail("event line does not read back as an event: " + *line);
    }
    ++count_;
    last_ = back;
    if (rewriting_) rewritten_ += *line;
  }
  // A line its source wrote must be exactly what the writer makes of the event it reads back as.
  void emitLines(const std::string& lines) override {
    rewritten_.clear();
    rewriting_ = true;
    EventSink::emitLines(lines);
    rewriting_ = false;
    if (rewritten_ != lines) fail("ready lines differ from the writer's: " + lines + rewritten_);
  }
  std::size_t count() const { return count_; }
  const Json& last() const { return last_; }

 private:
  std::size_t count_ = 0;
  Json last_;
  bool rewriting_ = false;
  std::string rewritten_;  // the writer's lines for the events of the ready lines being checked
};

}  // namespace quorvel::fuzz
