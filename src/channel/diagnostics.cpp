#include "channel/diagnostics.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

constexpr std::array<std::pair<std::string_view, LogLevel>, 4> kLevels{{
    {"error", LogLevel::error},
    {"warning", LogLevel::warning},
    {"info", LogLevel::info},
    {"debug", LogLevel::debug},
}};

class Silent final : public Diagnostics {
 public:
  Silent() : Diagnostics(std::nullopt) {}

 protected:
  void write(LogLevel, std::string_view, std::string_view) override {}
};

Silent silent;
std::atomic<Diagnostics*> installed{nullptr};

}  // namespace

std::optional<LogLevel> parseLogLevel(std::string_view text) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (const auto& [name, level] : kLevels) {
    if (std::ranges::equal(name, text, {}, {}, lower)) return level;
  }
  return std::nullopt;
}

std::string_view logLevelName(LogLevel level) {
  for (const auto& [name, each] : kLevels) {
    if (each == level) return name;
  }
  return "?";
}

Diagnostics& diagnostics() {
  Diagnostics* writer = installed.load(std::memory_order_acquire);
  return writer ? *writer : silent;
}

// The release store pairs with the acquire load in diagnostics(): a thread that sees the pointer
// also sees the finished writer. Ownership stays with the caller.
void installDiagnostics(Diagnostics* writer) { installed.store(writer, std::memory_order_release); }

std::string quotedText(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string numberText(double value) {
  // Whole numbers this small print exactly as integers.
  constexpr double kWholeBelow = 1e15;
  if (std::trunc(value) == value && std::abs(value) < kWholeBelow) {
    return std::to_string(static_cast<int64_t>(value));
  }
  return nlohmann::json(value).dump();
}

std::string hexBytes(std::span<const uint8_t> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    // High half first: 0x3A gives "3a".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace quorvel
