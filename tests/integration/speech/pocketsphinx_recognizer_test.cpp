// The PocketSphinx recogniser in process, on synthesised speech.
#include "platform/linux/speech/pocketsphinx_recognizer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "speech/audio_input.h"
#include "speech_rig.h"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
// Feeds a synthesised phrase to a recogniser and judges it by the callbacks it makes. A request is
// filled with audio, handed to recognize() with a Results handler and closed with endAudio(); the
// test then blocks in waitForEnd() and reads what Results gathered under its mutex. The clip and
// one set of models are shared by the suite. A model adapts to what it has heard, so tests that
// expect an exact transcript build fresh models, and the shared ones are held only to a non-empty
// text.
constexpr auto kDecodeLimit = 20s;

// Collects a recognition's callbacks from the decoding thread.
class Results {
 public:
  // The handler keeps a pointer to this object, so a Results must outlive its callbacks; the tests
  // declare it before the task, which is therefore destroyed first.
  SpeechRecognizer::ResultHandler handler() {
    return [this](std::optional<RecognitionResult> result, bool failed) {
      std::lock_guard lock(mutex_);
      // The flag is never cleared: a single callback on the test's thread is enough to set it.
      if (std::this_thread::get_id() == testThread_) onTestThread_ = true;
      if (result) (result->isFinal ? finals_ : partials_).push_back(result->text);
      if (failed) ++failures_;
      changed_.notify_all();
    };
  }
  // Returns at the first final or failure, or false after the limit. The condition is tested
  // before sleeping, so an end that came before this call is not missed.
  bool waitForEnd() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDecodeLimit,
                             [this] { return !finals_.empty() || failures_ > 0; });
  }
  // A copy made under the lock, since the decoding thread may still be adding to the list.
  std::vector<std::string> partials() {
    std::lock_guard lock(mutex_);
    return partials_;
  }
  std::vector<std::string> finals() {
    std::lock_guard lock(mutex_);
    return finals_;
  }
  int failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }
  bool onTestThread() {
    std::lock_guard lock(mutex_);
    return onTestThread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> partials_;
  std::vector<std::string> finals_;
  int failures_ = 0;
  bool onTestThread_ = false;
  // Taken at construction, so a Results has to be created on the thread that calls recognize().
  const std::thread::id testThread_ = std::this_thread::get_id();
};

class PocketSphinxRecognizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::ScratchFolder scratch("sphinx");
    // The samples stay in memory, so the scratch folder can go when this function returns.
    speech_ = new std::vector<int16_t>(test::synthesiseSpeech("hello world", scratch.path()));
    models_ = new PocketSphinxModels(PocketSphinxModels::installedSettings());
  }
  static void TearDownTestSuite() {
    delete models_;
    delete speech_;
  }
  // A fatal failure here keeps the test body from running on an empty clip.
  void SetUp() override { ASSERT_FALSE(speech_->empty()) << "espeak-ng and sox are needed"; }

  // Cuts the audio into buffers the way a microphone delivers it: two and a half buffers' worth
  // becomes two full ones and a half one. The request is left open, so the caller decides when
  // endAudio() comes.
  static std::shared_ptr<SpeechRequest> requestWith(std::span<const int16_t> audio) {
    auto request = std::make_shared<SpeechRequest>();
    for (std::size_t at = 0; at < audio.size(); at += AudioInput::kBufferFrames) {
      request->append(
          audio.subspan(at, std::min<std::size_t>(AudioInput::kBufferFrames, audio.size() - at)));
    }
    return request;
  }

  static std::vector<int16_t>* speech_;
  static PocketSphinxModels* models_;
};
std::vector<int16_t>* PocketSphinxRecognizerTest::speech_ = nullptr;
PocketSphinxModels* PocketSphinxRecognizerTest::models_ = nullptr;

TEST_F(PocketSphinxRecognizerTest, EnglishModelLoadsOnceForEverySpellingOfItsTag) {
  const auto first = test::recognizerFor(*models_, "en-US");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isAvailable());
  EXPECT_TRUE(first->supportsOnDeviceRecognition());
  EXPECT_EQ(test::recognizerFor(*models_, "en_us"), first);
  EXPECT_EQ(test::recognizerFor(*models_, "EN-US"), first);
  EXPECT_EQ(test::recognizerFor(*models_, "zh-CN"), nullptr);
}

TEST_F(PocketSphinxRecognizerTest, StreamsPartialsThenTheFinalOffTheCallingThread) {
  // A model of its own: the first utterance a model hears is decoded from its initial state.
  PocketSphinxModels fresh(PocketSphinxModels::installedSettings());
  const auto recognizer = test::recognizerFor(fresh, "en-US");
  ASSERT_NE(recognizer, nullptr);
  Results results;
  const auto request = requestWith(*speech_);
  const auto task = recognizer->recognize(request, results.handler());
  request->endAudio();
  ASSERT_TRUE(results.waitForEnd());
  EXPECT_EQ(results.finals(), std::vector<std::string>{"hello world"});
  EXPECT_FALSE(results.partials().empty());
  EXPECT_EQ(results.failures(), 0);
  EXPECT_FALSE(results.onTestThread());
}

TEST_F(PocketSphinxRecognizerTest, CancelEndsWithOneFailureAndTheModelServesTheNextSession) {
  const auto recognizer = test::recognizerFor(*models_, "en-US");
  ASSERT_NE(recognizer, nullptr);
  Results cancelled;
  // Half the phrase and no endAudio(): the session is still waiting for audio when it is
  // cancelled.
  const auto half = std::span<const int16_t>(*speech_).first(speech_->size() / 2);
  auto task = recognizer->recognize(requestWith(half), cancelled.handler());
  task->cancel();
  // The failure must reach the handler even though the task has been given up.
  task.reset();
  ASSERT_TRUE(cancelled.waitForEnd());
  EXPECT_EQ(cancelled.failures(), 1);
  EXPECT_TRUE(cancelled.finals().empty());

  Results next;
  const auto request = requestWith(*speech_);
  const auto nextTask = recognizer->recognize(request, next.handler());
  request->endAudio();
  ASSERT_TRUE(next.waitForEnd());
  // Not necessarily "hello world": the decoder's live cepstral normalisation has adapted to
  // the audio of the sessions before, as it would to a real microphone.
  ASSERT_EQ(next.finals().size(), 1u);
  EXPECT_FALSE(next.finals().front().empty());
  EXPECT_EQ(next.failures(), 0);
}

TEST_F(PocketSphinxRecognizerTest, SessionQueuedBehindAnotherKeepsAllItsAudio) {
  // Two utterances on a fresh model each: the second queued while the first still decodes (a
  // press again at once), and the second started only once the first has ended. The decoder
  // hears the same audio in the same order both ways, so the second's transcript must agree.
  const auto secondFinal = [&](bool queued) {
    PocketSphinxModels fresh(PocketSphinxModels::installedSettings());
    const auto recognizer = test::recognizerFor(fresh, "en-US");
    // Not an ASSERT, which cannot be used in a lambda that returns a value; the next line leaves
    // instead.
    EXPECT_NE(recognizer, nullptr);
    if (!recognizer) return std::vector<std::string>{};
    Results first;
    Results second;
    const auto firstRequest = requestWith(*speech_);
    firstRequest->endAudio();
    const auto firstTask = recognizer->recognize(firstRequest, first.handler());
    const auto secondRequest = requestWith(*speech_);
    secondRequest->endAudio();
    // Declared outside both branches so that the task lives until its final has arrived.
    std::unique_ptr<RecognitionTask> secondTask;
    if (queued) secondTask = recognizer->recognize(secondRequest, second.handler());
    EXPECT_TRUE(first.waitForEnd());
    EXPECT_EQ(first.finals(), std::vector<std::string>{"hello world"});
    if (!queued) secondTask = recognizer->recognize(secondRequest, second.handler());
    EXPECT_TRUE(second.waitForEnd());
    EXPECT_EQ(second.failures(), 0);
    return second.finals();
  };
  const auto queued = secondFinal(true);
  // Without these two checks, two runs that both heard nothing would count as agreeing.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_FALSE(queued.front().empty());
  EXPECT_EQ(queued, secondFinal(false));
}

}  // namespace
}  // namespace quorvel::platform
