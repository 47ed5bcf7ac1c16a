/*
 * Paces numbered ticks against a fixed start time, so delays do not add up.
 */
#include "soak/tick_schedule.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace quorvel::soak {

void runOnSchedule(double period, double seconds, const std::function<void(uint64_t)>& tick,
                   const std::function<void()>& afterWake) {
  using Clock = std::chrono::steady_clock;
  const auto step =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
  // Rounded, because 0.3 / 0.1 comes out just below 3.
  const auto ticks = static_cast<uint64_t>(std::llround(seconds / period));
  const auto start = Clock::now();
  for (uint64_t next = 0; next < ticks;) {
    std::this_thread::sleep_until(start + step * next);
    // Waking at 35 ms with a 10 ms step gives 4: ticks 0 to 3 are due.
    const auto due = std::min<uint64_t>(ticks, (Clock::now() - start) / step + 1);
    for (; next < due; ++next) tick(next);
    afterWake();
  }
}

}  // namespace quorvel::soak
