/*
 * Judges growth by comparing the peaks of two later stretches of a memory series.
 */
#include "soak/memory_growth.h"

#include <algorithm>

namespace quorvel::soak {

GrowthVerdict judgeGrowth(const std::vector<uint64_t>& samplesKiB, uint64_t toleranceKiB) {
  GrowthVerdict verdict;
  const std::size_t third = samplesKiB.size() / 3;
  // Fewer than three samples prove nothing, so stoppedGrowing stays false.
  if (third == 0) return verdict;
  const auto begin = samplesKiB.begin();
  verdict.middlePeakKiB = *std::max_element(begin + static_cast<std::ptrdiff_t>(third),
                                            begin + static_cast<std::ptrdiff_t>(2 * third));
  // Takes the remainder too: of 8 samples, 2 and 3 are the middle, 4 to 7 the last.
  verdict.lastPeakKiB =
      *std::max_element(begin + static_cast<std::ptrdiff_t>(2 * third), samplesKiB.end());
  verdict.stoppedGrowing = verdict.lastPeakKiB <= verdict.middlePeakKiB + toleranceKiB;
  return verdict;
}

}  // namespace quorvel::soak
