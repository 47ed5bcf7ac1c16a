#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::soak {

// Whether resident memory has stopped growing over a run sampled at a steady rate: the peak of
// the last third may exceed the peak of the middle third by at most `toleranceKiB`. The first
// third is warm-up (queues and allocator pools reaching their working size).
struct GrowthVerdict {
  uint64_t middlePeakKiB = 0;
  uint64_t lastPeakKiB = 0;
  bool stoppedGrowing = false;
};
GrowthVerdict judgeGrowth(const std::vector<uint64_t>& samplesKiB, uint64_t toleranceKiB);

}  // namespace quorvel::soak
