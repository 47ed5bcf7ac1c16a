#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "channel/command.h"

namespace quorvel {

// Cuts a byte stream into lines. Bytes are fed as they arrive; each complete line (without its
// LF, or CR LF) goes to the callback, and finish() hands over a last line without an LF.
class LineSplitter {
 public:
  using OnLine = std::function<void(std::string_view line)>;
  explicit LineSplitter(OnLine onLine) : onLine_(std::move(onLine)) {}
  void feed(std::string_view bytes);
  void finish();

 private:
  void deliver(std::string_view line);
  OnLine onLine_;
  std::string partial_;
};

using ReadSome = std::function<std::size_t(char* buffer, std::size_t capacity)>;
// Takes the command (by moving it out); whatever command it leaves in its place is emptied and
// refilled by the next line, so one it hands back keeps its buffers.
using OnCommand = std::function<void(Command& command)>;
using OnEnd = std::function<void()>;

// Reads commands on a thread of its own until the end of input, and returns at once. readSome
// fills the buffer and returns the byte count, 0 at the end of input (errors count as the end).
// Each command goes to onCommand in order; onEnd runs once, after the last one. The thread
// blocks on its input for as long as the process lives, so it is never joined.
void startCommandReader(ReadSome readSome, OnCommand onCommand, OnEnd onEnd);

}  // namespace quorvel
