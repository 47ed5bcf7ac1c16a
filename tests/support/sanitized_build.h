#pragma once

namespace quorvel::test {

// Whether this build runs under AddressSanitizer, which pads every allocation and holds freed
// memory back, or ThreadSanitizer, whose shadow memory grows with every byte the process
// touches: its memory figures then say nothing about the code. Integration tests are built like
// the bridge they run, so the answer holds for the child too.
constexpr bool memoryFiguresDistorted() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
  return __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
  return false;
#endif
}

}  // namespace quorvel::test
