#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel::fuzz {

// Reads a fuzz input front to back; past its end every read gives zeros or an empty span.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : rest_(data, size) {}

  bool empty() const { return rest_.empty(); }
  uint8_t byte() {
    if (rest_.empty()) return 0;
    const uint8_t value = rest_.front();
    rest_ = rest_.subspan(1);
    return value;
  }
  // Up to count bytes.
  std::span<const uint8_t> bytes(std::size_t count) {
    const auto taken = rest_.first(std::min(count, rest_.size()));
    rest_ = rest_.subspan(taken.size());
    return taken;
  }
  std::span<const uint8_t> rest() { return bytes(rest_.size()); }

 private:
  std::span<const uint8_t> rest_;
};

}  // namespace quorvel::fuzz
