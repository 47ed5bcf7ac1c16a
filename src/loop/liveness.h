#pragma once

#include <memory>
#include <utility>

namespace quorvel {

// Tells callbacks that may outlive their owner whether the owner still exists. The owner holds
// a Liveness (last among its members, or ended first thing in its destructor); a callback holds
// a Token, or is wrapped by guard(), and does nothing once the owner has gone. Asked on the
// owner's own loop.
class Liveness {
 public:
  class Token {
   public:
    bool alive() const { return !flag_.expired(); }
    // `f` wrapped so that it runs only while the owner is alive.
    template <typename F>
    auto guard(F f) const {
      return [flag = flag_, f = std::move(f)](auto&&... args) {
        if (!flag.expired()) f(std::forward<decltype(args)>(args)...);
      };
    }

   private:
    friend class Liveness;
    explicit Token(std::weak_ptr<const void> flag) : flag_(std::move(flag)) {}
    std::weak_ptr<const void> flag_;
  };

  Liveness() = default;
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  Token token() const { return Token(flag_); }
  template <typename F>
  auto guard(F f) const {
    return token().guard(std::move(f));
  }
  // For a destructor that tears the owner down itself: from here on every token says gone.
  void end() { flag_.reset(); }

 private:
  std::shared_ptr<const void> flag_ = std::make_shared<char>(0);
};

}  // namespace quorvel
