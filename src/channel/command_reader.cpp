/*
 * Runs a detached thread that reads chunks of bytes, cuts them into lines, parses each line and
 * passes the ones that parse to onCommand. Parser, command and splitter live on that thread's
 * stack and are used only there, so they need no lock.
 */
#include "channel/command_reader.h"

#include <thread>
#include <vector>

#include "channel/command_parser.h"
#include "channel/diagnostics.h"
#include "loop/thread_name.h"

namespace quorvel {
namespace {

// How much of standard input one read asks for.
constexpr std::size_t kReadChunkBytes = std::size_t{64} * 1024;
// A partial line that grew past this (one huge line) is given back once delivered.
constexpr std::size_t kKeptPartialBytes = std::size_t{64} * 1024;

}  // namespace

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
      partial_.append(bytes);
      return;
    }
    // A line that lies whole inside one chunk is delivered as a view of it, without a copy;
    // partial_ joins a line split across chunks. Feeding "ab" and then "c\nd\n" delivers "abc"
    // from partial_ and "d" straight from the chunk.
    if (partial_.empty()) {
      deliver(bytes.substr(0, newline));
    } else {
      partial_.append(bytes.substr(0, newline));
      deliver(partial_);
      if (partial_.capacity() > kKeptPartialBytes) {
        std::string().swap(partial_);  // assigning an empty string would keep the capacity
      } else {
        partial_.clear();
      }
    }
    bytes.remove_prefix(newline + 1);
  }
}

void LineSplitter::finish() {
  if (partial_.empty()) return;
  // Moved out before the callback runs, so a second finish() finds nothing to deliver.
  std::string last;
  last.swap(partial_);
  deliver(last);
}

void LineSplitter::deliver(std::string_view line) {
  // Done here because CR and LF may arrive in different chunks.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  onLine_(line);
}

void startCommandReader(ReadSome readSome, OnCommand onCommand, OnEnd onEnd) {
  std::thread([readSome = std::move(readSome), onCommand = std::move(onCommand),
               onEnd = std::move(onEnd)] {
    nameThisThread("quorvel.stdin");
    CommandParser parser;
    Command command;
    LineSplitter splitter([&](std::string_view line) {
      const bool parsed = parser.parse(line, command);
      diagnostics().debug("channel", [&] {
        return std::string(parsed ? "command line " : "dropped line (not a JSON object) ") +
               std::string(line);
      });
      if (parsed) onCommand(command);
    });
    std::vector<char> buffer(kReadChunkBytes);
    while (std::size_t count = readSome(buffer.data(), buffer.size())) {
      splitter.feed(std::string_view(buffer.data(), count));
    }
    splitter.finish();
    diagnostics().info("channel", "end of standard input");
    onEnd();
  }).detach();
}

}  // namespace quorvel
