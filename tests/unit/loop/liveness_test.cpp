/*
 * Checks that a callback wrapped by a Liveness owner or by its token runs while the owner lives,
 * and does nothing once the owner is destroyed or ended.
 */
#include "loop/liveness.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace quorvel {
namespace {

TEST(LivenessTest, GuardedCallbacksRunOnlyWhileTheOwnerLives) {
  std::string seen;
  std::function<void(const std::string&)> late;
  // Declared outside the block so that it outlives the owner and can still be asked.
  std::optional<Liveness::Token> token;
  {
    Liveness owner;
    token = owner.token();
    late = owner.guard([&seen](const std::string& text) { seen += text; });
    late("a");  // arguments reach the wrapped callback
    EXPECT_TRUE(token->alive());
  }
  late("b");
  EXPECT_EQ(seen, "a");
  EXPECT_FALSE(token->alive());
}

TEST(LivenessTest, EndedBeforeTheOwnerGoes) {
  Liveness owner;
  int runs = 0;
  auto guarded = owner.token().guard([&runs] { ++runs; });
  guarded();
  owner.end();
  guarded();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(owner.token().alive());
}

}  // namespace
}  // namespace quorvel
