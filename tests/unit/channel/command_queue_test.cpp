/*
 * Checks that commands pushed into the queue reach the handler through a loop, complete and in
 * order. push() makes commands numbered by id, eachCommand() unpacks the batches, and the tests
 * record the ids they see. Two tests drive the loop by hand on one thread; the last runs the
 * production loop while another thread pushes.
 */
#include "channel/command_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "loop/asio_loop.h"
#include "support/manual_loop.h"

namespace quorvel {
namespace {

// Hides how commands were grouped, so the tests can assert on their order without relying on batch
// boundaries.
CommandQueue::Handler eachCommand(std::function<void(const Command&)> handle) {
  return [handle = std::move(handle)](std::span<const Command> batch) {
    for (const auto& command : batch) handle(command);
  };
}

void push(CommandQueue& queue, int id) {
  Command command(Json{{"cmd", "ping"}, {"id", id}});
  queue.push(command);
}

TEST(CommandQueue, CommandsAreHandledInOrderAndBeforeWorkPostedAfterThem) {
  test::ManualLoop loop;
  std::vector<std::string> seen;
  CommandQueue queue(
      loop, eachCommand([&](const Command& c) { seen.push_back(std::to_string(c.id())); }));
  push(queue, 1);
  push(queue, 2);
  push(queue, 3);
  loop.post([&] { seen.push_back("end of input"); });  // the reader's last act
  loop.runPending();
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "end of input"}));
}

TEST(CommandQueue, ACommandPushedWhileABatchIsHandledIsNotLost) {
  test::ManualLoop loop;
  std::vector<int> seen;
  // The handler needs the queue before it is constructed, so it goes through this pointer, which
  // must be set before the loop runs.
  CommandQueue* self = nullptr;
  CommandQueue queue(loop, eachCommand([&](const Command& c) {
                       const auto id = static_cast<int>(c.id());
                       seen.push_back(id);
                       if (id == 1) push(*self, 2);  // the reader is faster than the loop
                     }));
  self = &queue;
  push(queue, 1);
  // A single run has to deliver both commands, although the second is pushed from inside the
  // handling of the first.
  loop.runPending();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));  // not left waiting for a next push
  push(queue, 3);
  loop.runPending();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

// The reader thread against the production loop: every command arrives, in order, however the
// batches fall.
TEST(CommandQueue, AFloodFromAnotherThreadArrivesWholeAndInOrder) {
  constexpr int kCommands = 20000;
  AsioLoop loop;
  std::vector<int> seen;
  CommandQueue queue(
      loop, eachCommand([&](const Command& c) { seen.push_back(static_cast<int>(c.id())); }));
  std::thread reader([&] {
    for (int id = 0; id < kCommands; ++id) push(queue, id);
    // Posted after the last push rather than called directly, so the stop takes its turn behind
    // the commands; a direct stop could leave some unhandled.
    loop.post([&] { loop.stop(); });
  });
  loop.run();
  reader.join();
  // The size is asserted first, which keeps the indexing below in bounds.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCommands));
  for (int id = 0; id < kCommands; ++id) ASSERT_EQ(seen[static_cast<std::size_t>(id)], id);
}

}  // namespace
}  // namespace quorvel
