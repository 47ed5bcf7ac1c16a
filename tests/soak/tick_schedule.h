#pragma once

#include <cstdint>
#include <functional>

namespace quorvel::soak {

// Runs `tick(n)` for n = 0 to the number of whole periods in `seconds`, each once it falls
// due at start + n periods, then `afterWake()` once per wake-up. A late wake-up runs every tick
// that fell due meanwhile, so the count is exact and the rate holds on average.
void runOnSchedule(double period, double seconds, const std::function<void(uint64_t)>& tick,
                   const std::function<void()>& afterWake);

}  // namespace quorvel::soak
