/*
 * Feeds a SpeechRequest samples and drains it through waitForAudio, pinning down whether a wait
 * reports audio, the end or a cancel when more than one could apply, on one thread and across two.
 */
#include "speech/speech_request.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel::test {
namespace {

using Wait = SpeechRequest::Wait;

TEST(SpeechRequest, EndedOnlyAfterTheQueuedAudioIsTaken) {
  SpeechRequest request;
  const int16_t first[] = {1, 2};
  const int16_t second[] = {3};
  request.append(first);
  request.append(second);
  request.endAudio();
  request.append(first);  // after the end: dropped

  std::vector<int16_t> samples;
  // One wait takes both queued chunks in order, {1, 2} and {3} as {1, 2, 3}, which leaves only the
  // end to report, however often it is asked.
  EXPECT_EQ(request.waitForAudio(samples), Wait::audio);
  EXPECT_EQ(samples, (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(request.waitForAudio(samples), Wait::ended);
  EXPECT_EQ(request.waitForAudio(samples), Wait::ended);
}

TEST(SpeechRequest, CancelDropsQueuedAudioAndOutranksTheEnd) {
  SpeechRequest request;
  const int16_t samples[] = {1, 2};
  request.append(samples);
  request.cancel();
  request.endAudio();
  std::vector<int16_t> taken;
  EXPECT_EQ(request.waitForAudio(taken), Wait::cancelled);
}

TEST(SpeechRequest, WaitingConsumerWakesForAudioFromAnotherThread) {
  SpeechRequest request;
  std::vector<int16_t> taken;
  std::thread producer([&] {
    const int16_t samples[] = {7};
    request.append(samples);
  });
  // The append may land before or during this wait; either order must yield the sample.
  EXPECT_EQ(request.waitForAudio(taken), Wait::audio);
  EXPECT_EQ(taken, std::vector<int16_t>{7});
  producer.join();
  std::thread closer([&] { request.cancel(); });
  // The only sample is already taken, so just the cancel can end this wait.
  EXPECT_EQ(request.waitForAudio(taken), Wait::cancelled);
  closer.join();
}

}  // namespace
}  // namespace quorvel::test
