#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The few process-level services the control channel needs, behind plain functions so the
// portable code never sees an OS header.
namespace quorvel::platform {

// Opens /dev/null on any of descriptors 0 to 2 that is closed, so that none of them is taken
// by the next descriptor the bridge opens (an eventfd on 0 would never reach its end of input,
// a socket on 1 would receive the events). Call it first thing.
void openMissingStandardDescriptors();
// glibc moves its threshold for giving large blocks straight back to the system up to the
// largest block freed so far, so one huge line would leave every later large buffer on the
// heap; pinned here, a buffer released after a peak returns to the system.
void pinMallocThresholds();
// Returns free heap memory that the allocator still holds to the system.
void returnFreeMemory();
// Reads what standard input has, blocking (also when the parent made it non-blocking); 0 at
// the end of input (a read error counts as the end).
std::size_t readStdin(char* buffer, std::size_t capacity);
// Writes every byte to standard output, retrying short writes and waiting out a full
// non-blocking pipe; false once the parent has gone.
bool writeStdout(std::string_view bytes);
// The same for standard error (the diagnostics writer's thread is the only caller).
bool writeStderr(std::string_view bytes);
// Writes bytes to standard output only if the parent can take them at once: at most a pipe's
// atomic size, and only when the descriptor reports room. False when nothing was written.
bool writeStdoutIfReady(std::string_view bytes);
// A parent that closes our standard output must not kill us with SIGPIPE before the
// controllers are shut down: writes then fail instead.
void ignoreBrokenPipe();
long processId();
// The running program's own path (through /proc), or nothing when it cannot be read.
std::optional<std::string> executablePath();
// Ends the process at once with the status, without running destructors: other threads may
// still be blocked in reads or running their loops. The cleanups given to atExitNow (removing
// files the process made, say) run first, in the order they were given.
[[noreturn]] void exitNow(int status);
void atExitNow(std::function<void()> cleanup);

}  // namespace quorvel::platform
