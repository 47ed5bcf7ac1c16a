#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

// Standard output as the event writer drives it: never waiting inside a write, and in writes
// the parent takes whole or not at all, so the writer always knows how far it got. A pipe is
// written through a non-blocking description of its own (the parent's stays as it is), a
// socket with non-blocking sends; a file or terminal takes every write whole anyway.
namespace quorvel::platform {

// Writes a prefix of the bytes without waiting: all, part, or none (0) when the parent has no
// room; nothing once it has gone.
std::optional<std::size_t> writeParentOutput(std::string_view bytes);
// The most bytes one write may hold for the parent to take it whole or not at all: a pipe's
// atomic size, its whole capacity while it is empty; no limit for a file or a terminal.
std::size_t parentOutputWholeLimit();
// Waits until the parent has room (or has gone), at most `limit`.
void awaitParentOutputRoom(std::chrono::milliseconds limit);

}  // namespace quorvel::platform
