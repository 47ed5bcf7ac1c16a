#pragma once

namespace quorvel::test {

// Whether this build runs under AddressSanitizer, which pads every allocation and holds freed
// memory back: a process's memory figures then say nothing about the code. Integration tests
// are built like the bridge they run, so the answer holds for the child too.
constexpr bool addressSanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
  return __has_feature(address_sanitizer);
#else
  return false;
#endif
}

}  // namespace quorvel::test
