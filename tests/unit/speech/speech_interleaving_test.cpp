// Random push-to-talk timelines on the virtual clock: presses and releases in several languages
// (loaded, loading, missing), models that become ready or fail, recogniser results for current
// and stale sessions, capture that fails to start and the grace timer, all in random order.
// After every step the events so far are checked against what each press may and must see.
// QUORVEL_SEED=n replays one timeline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "speech/speech_controller.h"
#include "support/manual_loop.h"
#include "unit/speech/speech_fakes.h"

namespace quorvel::test {
namespace {

// After "asr_stop" the recogniser has this long to deliver its final result.
constexpr double kGraceSeconds = 1.2;
constexpr double kClockSlack = 1e-6;  // the virtual clock counts whole nanoseconds
constexpr int kSeeds = 3000;
constexpr int kStepsPerTimeline = 60;

constexpr const char* kLoaded = "en-US";
constexpr const char* kLoadsOnce = "fr-FR";     // loads on first use, then kept
constexpr const char* kLoadsOrFails = "it-IT";  // loads on first use and may fail to
constexpr const char* kMissing = "de-DE";
constexpr const char* kLanguages[] = {kLoaded, kLoadsOnce, kLoadsOrFails, kMissing};
constexpr const char* kTargets[] = {"chat", "notes", "search"};

// Keeps the events for the next check; thousands of timelines need nothing more.
class EventBatch final : public EventSink {
 public:
  void emit(const Json& event) override { events_.push_back(event); }
  std::vector<Json> take() { return std::exchange(events_, {}); }

 private:
  std::vector<Json> events_;
};

// What the test knows of one "asr_start", found again by its target (unique per press).
struct Press {
  std::string lang;
  bool listening = false;
  bool refused = false;  // answered with an "error"
  bool ended = false;    // its "final" was written
  bool abandoned = false;
  bool endedByRecognizer = false;  // a final result or a failure was delivered while it lived
  std::optional<double> stoppedAt;
  // Its recognition, once it listens: the recogniser's list grows, so kept by position.
  std::shared_ptr<FakeRecognizer> recognizer;
  std::size_t recognitionIndex = 0;
  std::string lastDelivered;

  const FakeRecognizer::Recognition& recognition() const {
    return recognizer->recognitions.at(recognitionIndex);
  }

  bool gone() const { return ended || abandoned; }
  bool waiting() const { return !listening && !refused && !gone(); }
  bool capturing() const { return listening && !stoppedAt && !gone(); }
};

class Timeline {
 public:
  Timeline(unsigned seed, bool logging) : random_(seed), logging_(logging) {
    for (const auto* lang : {kLoaded, kLoadsOnce, kLoadsOrFails}) recognizers_.install(lang);
    recognizers_.slow = {kLoadsOnce, kLoadsOrFails};
    recognizers_.loadsOnOwnThread = false;
  }

  // The first broken rule, with the steps that led to it; empty when every rule held.
  std::string run() {
    for (int step = 0; step < kStepsPerTimeline && failure_.empty(); ++step) {
      takeRandomStep();
      check();
    }
    if (failure_.empty()) wrapUp();
    return failure_.empty() ? "" : failure_ + "\nsteps:\n" + log_.str();
  }

 private:
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

  void takeRandomStep() {
    const int roll = pick(100);
    if (roll < 20) {
      press(kLanguages[pick(4)], kTargets[pick(3)]);
    } else if (roll < 36) {
      release();
    } else if (roll < 46) {
      modelReady();
    } else if (roll < 62) {
      recognizerResult(Result::partial);
    } else if (roll < 70) {
      recognizerResult(Result::final);
    } else if (roll < 74) {
      recognizerResult(Result::failure);
    } else if (roll < 78) {
      failNextCapture();
    } else {
      advance(chance(0.3) ? 0.6 + 0.1 * pick(8) : 0.01 * (1 + pick(30)));
    }
  }

  std::ostream& note() { return logging_ ? log_ : discarded_; }

  Press* current() { return presses_.empty() ? nullptr : &presses_.back(); }

  void press(const std::string& lang, const std::string& label) {
    // Permissions are granted, so this start chooses its recogniser at once: whatever still
    // listens or waits for its model is replaced.
    if (auto* previous = current(); previous && (previous->capturing() || previous->waiting())) {
      previous->abandoned = true;
    }
    const auto target = label + "#" + std::to_string(presses_.size());
    presses_.emplace_back().lang = lang;
    note() << "  asr_start " << lang << " " << target << "\n";
    const int startsBefore = audio_.starts;
    speech_.start(lang, target);
    if (audio_.starts != startsBefore) audio_.nextStart = {};
  }

  void release() {
    note() << "  asr_stop\n";
    if (auto* latest = current(); latest && !latest->stoppedAt && !latest->gone() &&
                                  (latest->listening || latest->waiting())) {
      latest->stoppedAt = loop_.now();
    }
    speech_.stop();
  }

  void modelReady() {
    if (recognizers_.loads.empty()) return;
    const auto index = static_cast<std::size_t>(pick(static_cast<int>(recognizers_.loads.size())));
    const bool fails = recognizers_.loads[index].lang == kLoadsOrFails && chance(0.4);
    note() << "  model " << recognizers_.loads[index].lang << (fails ? " fails" : " ready") << "\n";
    const int startsBefore = audio_.starts;
    recognizers_.completeLoad(index, fails);
    recognizers_.loads.erase(recognizers_.loads.begin() + static_cast<std::ptrdiff_t>(index));
    loop_.runPending();
    if (audio_.starts != startsBefore) audio_.nextStart = {};
  }

  enum class Result { partial, final, failure };
  void recognizerResult(Result kind) {
    if (sessions_.empty()) return;
    // Mostly the newest session, sometimes a stale one.
    const auto index = chance(0.7)
                           ? sessions_.size() - 1
                           : static_cast<std::size_t>(pick(static_cast<int>(sessions_.size())));
    auto& press = presses_.at(sessions_[index]);
    const auto text = "w" + std::to_string(++words_);
    note() << "  recognizer of " << sessions_[index] << ": "
           << (kind == Result::partial ? "partial " + text
               : kind == Result::final ? "final " + text
                                       : "failure")
           << "\n";
    if (kind != Result::failure) press.lastDelivered = text;
    if (kind != Result::partial && !press.gone()) press.endedByRecognizer = true;
    switch (kind) {
      case Result::partial:
        press.recognition().partial(text);
        break;
      case Result::final:
        press.recognition().final(text);
        break;
      case Result::failure:
        press.recognition().failure();
        break;
    }
    loop_.runPending();
  }

  void failNextCapture() {
    const bool denied = chance(0.5);
    note() << "  next capture " << (denied ? "denied" : "fails") << "\n";
    audio_.nextStart = denied ? AudioInput::StartResult{AudioInput::StartStatus::denied, "denied"}
                              : AudioInput::StartResult{AudioInput::StartStatus::failed, "broken"};
  }

  void advance(double seconds) {
    note() << "  advance " << seconds << " s\n";
    loop_.advance(seconds);
  }

  void fail(const std::string& what) {
    if (!failure_.empty()) return;
    failure_ = what + (checking_ ? " in " + checking_->dump() : "") + " (at " +
               std::to_string(loop_.elapsed()) + " s)";
  }

  Press* pressOf(const Json& event) {
    const auto target = event.value("target", "");
    const auto hash = target.rfind('#');
    if (hash == std::string::npos) return nullptr;
    const auto index = std::stoul(target.substr(hash + 1));
    return index < presses_.size() ? &presses_[index] : nullptr;
  }

  void check() {
    for (const auto& event : sink_.take()) {
      if (failure_.empty()) checkEvent(event);
    }
    checking_ = nullptr;
    if (!failure_.empty()) return;

    bool wanted = false;
    for (std::size_t i = 0; i < presses_.size(); ++i) {
      const auto& press = presses_[i];
      const auto name = [i] { return "press " + std::to_string(i); };
      wanted = wanted || press.capturing();
      if (press.stoppedAt && !press.ended &&
          loop_.now() >= *press.stoppedAt + kGraceSeconds + kClockSlack)
        fail(name() + " was stopped more than 1.2 s ago and has no final");
      if (press.gone() && press.recognizer && !*press.recognition().cancelled)
        fail(name() + " has ended but its recognition runs on");
    }
    if (audio_.running && !wanted) fail("capture runs while no session wants it");
    if (!audio_.running && wanted) fail("a listening session has no capture");
  }

  void checkEvent(const Json& event) {
    checking_ = &event;
    const auto state = event.value("state", "");
    auto* press = pressOf(event);
    if (!press) return fail("an event for no press");
    if (press->gone()) return fail("an event for a press that has ended or was replaced");
    if (state == "listening" || state == "error") {
      if (press->listening || press->refused) return fail("a second answer to one press");
      if (press->stoppedAt) return fail("an answer after the press was let go");
      if (state == "error") {
        press->refused = true;
        return;
      }
      press->listening = true;
      press->recognizer = recognizers_.installed.at(press->lang);
      if (press->recognizer->recognitions.empty()) return fail("listening without a recognition");
      press->recognitionIndex = press->recognizer->recognitions.size() - 1;
      sessions_.push_back(static_cast<std::size_t>(press - presses_.data()));
      return;
    }
    if (state == "partial") {
      if (!press->listening) return fail("a partial before listening");
      if (event.value("text", "") != press->lastDelivered)
        fail("a partial with another text than the recogniser's");
      return;
    }
    if (state == "final") {
      const auto expected = press->listening ? press->lastDelivered : "";
      if (!press->listening && !press->stoppedAt)
        return fail("a final for a press that neither listened nor was let go");
      if (press->listening && !press->stoppedAt && !press->endedByRecognizer)
        return fail("a final for a session still held");
      if (event.value("text", "?") != expected)
        fail("a final whose text is not its own session's (" + expected + ")");
      press->ended = true;
      return;
    }
    fail("an unknown state");
  }

  // Every model becomes ready, the last press is let go and the grace runs out: every session
  // that listened and was not replaced has had its one final, and every press an answer.
  void wrapUp() {
    note() << "  (all models ready, asr_stop, 2.4 s)\n";
    while (!recognizers_.loads.empty()) {
      recognizers_.completeLoad(0);
      recognizers_.loads.erase(recognizers_.loads.begin());
      loop_.runPending();
      check();
    }
    release();
    check();
    advance(2 * kGraceSeconds);
    check();
    for (std::size_t i = 0; i < presses_.size() && failure_.empty(); ++i) {
      const auto& press = presses_[i];
      if (press.abandoned) continue;
      if (press.listening && !press.ended)
        fail("press " + std::to_string(i) + " listened and never got its final");
      if (!press.listening && !press.refused && !press.ended)
        fail("press " + std::to_string(i) + " was never answered");
    }
  }

  std::mt19937 random_;
  ManualLoop loop_;
  EventBatch sink_;
  FakeAudioInput audio_;
  FakeRecognizers recognizers_;
  FakePermissions permissions_;
  SpeechController speech_{loop_, sink_, audio_, recognizers_, permissions_};

  std::vector<Press> presses_;
  std::vector<std::size_t> sessions_;  // presses that listened, in order
  int words_ = 0;
  // The steps, written only when a failing timeline is run again to show how it failed.
  std::ostringstream log_;
  std::ostream discarded_{nullptr};  // writes nothing
  bool logging_ = false;
  const Json* checking_ = nullptr;
  std::string failure_;
};

TEST(SpeechInterleaving, RandomTimelinesKeepEverySessionsPromises) {
  std::vector<unsigned> seeds;
  if (const char* replay = std::getenv("QUORVEL_SEED"); replay && *replay) {
    seeds.push_back(static_cast<unsigned>(std::strtoul(replay, nullptr, 10)));
  } else {
    for (unsigned seed = 1; seed <= kSeeds; ++seed) seeds.push_back(seed);
  }
  for (const auto seed : seeds) {
    if (Timeline(seed, false).run().empty()) continue;
    FAIL() << "seed " << seed << " (replay with QUORVEL_SEED=" << seed
           << "): " << Timeline(seed, true).run();
  }
}

}  // namespace
}  // namespace quorvel::test
