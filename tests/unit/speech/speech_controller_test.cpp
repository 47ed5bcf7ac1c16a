/*
 * Drives a SpeechController with fake audio, recognisers and permissions on a loop whose clock the
 * tests move by hand, so the grace after a stop can be checked to the millisecond. A test calls
 * start and stop, then plays the recogniser, the model loader or the user through the fakes. Their
 * answers take effect when the loop runs, so runPending() or advance() must come before the check.
 * Checks mostly compare the whole list of JSON events in the sink, which makes an extra, missing
 * or misplaced event a failure.
 */
#include "speech/speech_controller.h"

#include <gtest/gtest.h>

#include <thread>

#include "speech/speech_commands.h"
#include "support/manual_loop.h"
#include "support/recording_diagnostics.h"
#include "support/recording_sink.h"
#include "unit/speech/speech_fakes.h"

namespace quorvel::test {
namespace {

using Status = SpeechPermissions::Status;

// After "asr_stop" the recogniser has this long to deliver its final result.
constexpr double kGraceSeconds = 1.2;

// Adds the keys shared by the speech events to the state's own fields. Whole objects are compared,
// so an unexpected extra field in an event fails a test too.
Json asr(const char* state, const std::string& target, Json fields = Json::object()) {
  fields["t"] = "asr";
  fields["state"] = state;
  fields["target"] = target;
  return fields;
}
// The fake recogniser counts as on-device unless a test says otherwise, hence the fixed true.
Json listening(const std::string& target) { return asr("listening", target, {{"onDevice", true}}); }
Json partial(const std::string& text, const std::string& target) {
  return asr("partial", target, {{"text", text}});
}
// The word final is special only in class and virtual function declarations, so it can name a
// function here.
Json final(const std::string& text, const std::string& target) {
  return asr("final", target, {{"text", text}});
}
Json error(const std::string& error, const std::string& target) {
  return asr("error", target, {{"error", error}});
}

// The members are public because the parameter tables below change the fixture through plain
// functions that are not its members.
class SpeechControllerTest : public ::testing::Test {
 public:
  SpeechControllerTest() : english(recognizers.install("en-US")) {}

  // The recognition a session started; results from it go through the loop like a platform's.
  const FakeRecognizer::Recognition& recognition(std::size_t index = 0) const {
    return english->recognitions.at(index);
  }
  // Calling the result only hands it over. The loop has to run before the controller acts on it,
  // so the two steps are kept together here.
  void deliver(const std::function<void()>& result) {
    result();
    loop.runPending();
  }
  std::vector<Json> events() const { return sink.events(); }

  ManualLoop loop;
  RecordingSink sink;
  FakeAudioInput audio;
  FakeRecognizers recognizers;
  FakePermissions permissions;
  // Shared with the fake registry, so the recogniser and its recorded recognitions stay reachable
  // after a test clears the installed ones.
  std::shared_ptr<FakeRecognizer> english;
  // Declared last: it takes references to the fakes above, so it must be built after them and
  // destroyed before them.
  SpeechController speech{loop, sink, audio, recognizers, permissions};
};

TEST_F(SpeechControllerTest, SessionStreamsPartialsAndEndsWithTheFinalResult) {
  speech.start("en-US", "chat");
  // With permission given and the model at hand, listening is written inside start() itself; the
  // loop has not run yet.
  ASSERT_EQ(events(), std::vector<Json>{listening("chat")});
  ASSERT_TRUE(audio.running);

  const int16_t samples[] = {1, 2, 3};
  audio.tap(samples);
  std::vector<int16_t> received;
  ASSERT_EQ(recognition().request->waitForAudio(received), SpeechRequest::Wait::audio);
  EXPECT_EQ(received, (std::vector<int16_t>{1, 2, 3}));

  deliver([&] { recognition().partial("hello"); });
  speech.stop();
  EXPECT_FALSE(audio.running);
  // Stopping ends the audio stream, which tells the recogniser to finish what it has, while the
  // recognition itself stays alive to deliver its final.
  EXPECT_EQ(recognition().request->waitForAudio(received), SpeechRequest::Wait::ended);
  EXPECT_FALSE(*recognition().cancelled) << "the recogniser may still finish after stop";

  loop.advance(0.3);
  deliver([&] { recognition().final("hello world"); });
  EXPECT_EQ(events(), (std::vector<Json>{listening("chat"), partial("hello", "chat"),
                                         final("hello world", "chat")}));
  // After the final the recognition is cancelled as well, so that nothing more is expected of it.
  EXPECT_TRUE(*recognition().cancelled);

  // The grace began at stop() and 0.3 s of it had passed, so this step goes beyond its end and
  // would fire a timer left armed.
  loop.advance(kGraceSeconds);
  deliver([&] { recognition().partial("late"); });
  EXPECT_EQ(events().size(), 3u) << "neither the grace timer nor a late result writes again";
}

TEST_F(SpeechControllerTest, StopWithoutASessionWritesNothing) {
  audio.running = true;  // a stray running input is not touched either
  speech.stop();
  loop.advance(kGraceSeconds * 2);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(audio.running);
}

TEST_F(SpeechControllerTest, SilentSessionEndsWithAnEmptyFinalWhenTheGraceRunsOut) {
  speech.start("en-US", "chat");
  speech.stop();
  loop.advance(0.5);
  speech.stop();  // a second stop neither restarts the grace nor adds a final
  // This brings the clock to 1.199 s after the first stop, and the next step to 1.2 s. Had the
  // second stop restarted the grace, the final would come at 1.7 s instead.
  loop.advance(kGraceSeconds - 0.5 - 0.001);
  EXPECT_EQ(events().size(), 1u);
  loop.advance(0.001);
  EXPECT_EQ(events(), (std::vector<Json>{listening("chat"), final("", "chat")}));
  loop.advance(kGraceSeconds);
  EXPECT_EQ(events().size(), 2u);
  EXPECT_TRUE(*recognition().cancelled);
}

TEST_F(SpeechControllerTest, RecognitionFailureEndsTheSessionWithTheLastTranscript) {
  speech.start("en-US", "chat");
  deliver([&] { recognition().partial("hello"); });
  deliver([&] { recognition().failure(); });
  // A failure after a partial is not reported as an error: the text heard so far becomes the
  // final, so the user's words are kept. The later stop finds no session and adds nothing.
  EXPECT_EQ(events().back(), final("hello", "chat"));
  EXPECT_FALSE(audio.running);
  speech.stop();
  loop.advance(kGraceSeconds);
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(SpeechControllerTest, SecondStartReplacesTheListeningSessionSilently) {
  speech.start("en-US", "chat");
  deliver([&] { recognition(0).partial("old"); });
  // The first session was still listening, not stopped, so it gets no final: its recognition is
  // cancelled and its later results are dropped.
  speech.start("en-US", "notes");
  EXPECT_TRUE(*recognition(0).cancelled);
  EXPECT_TRUE(audio.running);

  deliver([&] { recognition(0).partial("old again"); });
  deliver([&] { recognition(0).final("old final"); });
  loop.advance(kGraceSeconds);
  EXPECT_EQ(events(),
            (std::vector<Json>{listening("chat"), partial("old", "chat"), listening("notes")}));

  deliver([&] { recognition(1).final("new"); });
  EXPECT_EQ(events().back(), final("new", "notes"));
}

TEST_F(SpeechControllerTest, EveryEventOfASessionCarriesItsOwnTarget) {
  speech.start("en-US", "chat");
  // Changed after the first session began, so it is the second start that has to ask.
  permissions.speech = Status::notDetermined;
  speech.start("en-US", "notes");  // waits for an answer; the session keeps listening
  deliver([&] { recognition().partial("hi"); });
  speech.stop();
  loop.advance(kGraceSeconds);
  // The waiting start must not lend its target to the running session: the partial and the final
  // still say "chat". With no final from the recogniser, the last partial serves as one.
  EXPECT_EQ(events(),
            (std::vector<Json>{listening("chat"), partial("hi", "chat"), final("hi", "chat")}));
}

// A stopped session waiting for its final keeps its recognition when the user presses again at
// once: it ends with the recogniser's own final, whatever becomes of the new start.
struct QuickRestart {
  const char* name;
  void (*arrange)(SpeechControllerTest&);
  // What the second start writes at once; empty when it has to wait for a permission or a model.
  std::vector<Json> newStartAnswer;
};

class SpeechQuickRestartTest : public SpeechControllerTest,
                               public ::testing::WithParamInterface<QuickRestart> {};

TEST_P(SpeechQuickRestartTest, StoppedSessionEndsWithTheRecognizersFinal) {
  speech.start("en-US", "chat");
  deliver([&] { recognition(0).partial("the low"); });
  speech.stop();
  // The restart comes 0.05 s into the grace, while the first session still waits for its final.
  loop.advance(0.05);
  GetParam().arrange(*this);
  speech.start("en-US", "notes");
  EXPECT_FALSE(*recognition(0).cancelled);

  std::vector<Json> expected{listening("chat"), partial("the low", "chat")};
  // The new start answers straight away, so its event lands before the old session's final.
  expected.insert(expected.end(), GetParam().newStartAnswer.begin(),
                  GetParam().newStartAnswer.end());
  EXPECT_EQ(events(), expected);

  // 0.05 + 0.09 = 0.14 s since the stop, well inside the 1.2 s grace, so the final must come from
  // the recogniser and not from the timer.
  loop.advance(0.09);
  deliver([&] { recognition(0).final("hello world"); });
  expected.push_back(final("hello world", "chat"));
  EXPECT_EQ(events(), expected);
  EXPECT_TRUE(*recognition(0).cancelled);

  // Neither the first session's grace nor a late result of its recogniser writes again.
  loop.advance(kGraceSeconds);
  deliver([&] { recognition(0).final("hello world again"); });
  EXPECT_EQ(events(), expected);
}

// The rows differ in what becomes of the second start: it listens, fails, waits for the user or
// waits for a model. The first session's ending must be the same in each.
INSTANTIATE_TEST_SUITE_P(
    Restarts, SpeechQuickRestartTest,
    ::testing::Values(
        QuickRestart{"NewSessionListens", [](SpeechControllerTest&) {}, {listening("notes")}},
        QuickRestart{"NewLanguageHasNoRecognizer",
                     [](SpeechControllerTest& fixture) { fixture.recognizers.installed.clear(); },
                     {error("recognizer_unavailable", "notes")}},
        QuickRestart{"NewStartWaitsForPermission",
                     [](SpeechControllerTest& fixture) {
                       fixture.permissions.speech = Status::notDetermined;
                     },
                     {}},
        QuickRestart{"NewModelLoads",
                     [](SpeechControllerTest& fixture) { fixture.recognizers.loading = true; },
                     {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SpeechControllerTest, QuickRestartKeepsBothSessionsApart) {
  speech.start("en-US", "chat");
  const int16_t before[] = {1, 2};
  audio.tap(before);
  speech.stop();
  // No loop turn lies between stop and start, so both sessions exist at once: one decoding, the
  // other capturing.
  speech.start("en-US", "notes");
  ASSERT_TRUE(audio.running) << "the new session captures while the old one still decodes";
  const int16_t after[] = {3, 4};
  audio.tap(after);

  std::vector<int16_t> samples;
  ASSERT_EQ(recognition(0).request->waitForAudio(samples), SpeechRequest::Wait::audio);
  EXPECT_EQ(samples, (std::vector<int16_t>{1, 2}));
  // The old request ends after its own two samples, so the samples tapped after the restart cannot
  // have leaked into it.
  EXPECT_EQ(recognition(0).request->waitForAudio(samples), SpeechRequest::Wait::ended);
  ASSERT_EQ(recognition(1).request->waitForAudio(samples), SpeechRequest::Wait::audio);
  EXPECT_EQ(samples, (std::vector<int16_t>{3, 4})) << "nothing of the new press is lost";

  // Results stay with their own session; the old one's grace runs out with its partial.
  deliver([&] { recognition(0).partial("old"); });
  deliver([&] { recognition(1).partial("new"); });
  // The old session's grace runs out here and closes it with "old". That must not stop the
  // microphone, which now belongs to the new session.
  loop.advance(kGraceSeconds);
  EXPECT_TRUE(audio.running);
  speech.stop();
  deliver([&] { recognition(1).final("new words"); });
  EXPECT_EQ(events(), (std::vector<Json>{listening("chat"), listening("notes"),
                                         partial("old", "chat"), partial("new", "notes"),
                                         final("old", "chat"), final("new words", "notes")}));
  EXPECT_FALSE(audio.running);
}

// Diagnostics name the session whose event it is, not the newest: the first press's final
// comes while the second listens.
TEST_F(SpeechControllerTest, DiagnosticsNameTheSessionOfEachEvent) {
  // Created before the first start so that it records the log from the beginning.
  RecordingDiagnostics log;
  speech.start("en-US", "chat");
  speech.stop();
  speech.start("en-US", "notes");
  deliver([&] { recognition(0).final("old words"); });
  speech.stop();
  deliver([&] { recognition(1).final("new words"); });

  std::vector<std::string> states;
  for (const auto& line : log.lines()) {
    const std::string text = line.subsystem + ": " + line.text;
    // 25 characters are enough for the subsystem, the session number and the start of the state:
    // "speech: session 1: " takes 19 and "listen" or "final " the other 6.
    if (text.find("\"t\":\"asr\"") != std::string::npos) states.push_back(text.substr(0, 25));
  }
  EXPECT_EQ(states, (std::vector<std::string>{
                        "speech: session 1: listen", "speech: session 2: listen",
                        "speech: session 1: final ", "speech: session 2: final "}));
}

TEST_F(SpeechControllerTest, RefusedPermissionIsLoggedBeforeAnySession) {
  RecordingDiagnostics log;
  speech.start("en-US", "chat");
  speech.stop();
  loop.advance(kGraceSeconds);
  // The refusal comes before this start has a session of its own, so the line must not be put down
  // to session 1, which has already ended. The 33 characters compared reach just past the word
  // "error".
  permissions.microphone = Status::denied;
  speech.start("en-US", "notes");
  ASSERT_EQ(events().back(), error("mic_denied", "notes"));
  const auto& last = log.lines().back();
  EXPECT_EQ((last.subsystem + ": " + last.text).substr(0, 33), "speech: before any session: error");
}

TEST_F(SpeechControllerTest, StartAfterTheGraceRanOutWritesNoSecondFinal) {
  speech.start("en-US", "chat");
  speech.stop();
  // Exactly the length of the grace: the first session has written its empty final by now, so the
  // new start finds nothing left to finish.
  loop.advance(1.2);
  speech.start("en-US", "notes");
  EXPECT_EQ(events(),
            (std::vector<Json>{listening("chat"), final("", "chat"), listening("notes")}));
}

class SpeechModelLoadTest : public SpeechControllerTest {
 public:
  // With loading set, a start leaves its recogniser pending until the test calls completeLoad()
  // with the load's index, counted in the order the loads were asked for.
  SpeechModelLoadTest() { recognizers.loading = true; }
};

TEST_F(SpeechModelLoadTest, ListeningBeginsOnceTheModelIsReady) {
  speech.start("en-US", "chat");
  loop.runPending();
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(audio.running) << "the microphone opens only for a recogniser";
  recognizers.completeLoad(0);
  EXPECT_TRUE(events().empty()) << "nothing happens off the main loop";
  // A load may finish on another thread, so its result is only posted; the session starts
  // listening when the loop takes it.
  loop.runPending();
  EXPECT_EQ(events(), std::vector<Json>{listening("chat")});
  EXPECT_TRUE(audio.running);
  ASSERT_EQ(english->recognitions.size(), 1u);

  speech.stop();
  loop.advance(1.2);
  EXPECT_EQ(events().back(), final("", "chat"));
}

TEST_F(SpeechModelLoadTest, ModelThatFailsToLoadIsRecognizerUnavailable) {
  speech.start("en-US", "chat");
  // The true makes the load fail. The client sees the same error as for a language without a
  // recogniser.
  recognizers.completeLoad(0, true);
  loop.runPending();
  EXPECT_EQ(events(), std::vector<Json>{error("recognizer_unavailable", "chat")});
  EXPECT_FALSE(audio.running);
}

TEST_F(SpeechModelLoadTest, StopDuringTheLoadEndsTheSessionAndTheMicrophoneNeverOpens) {
  speech.start("en-US", "chat");
  loop.advance(0.15);
  speech.stop();
  // There is no grace here: no recognition has begun that could deliver a final, so the empty one
  // is written inside stop().
  EXPECT_EQ(events(), std::vector<Json>{final("", "chat")});
  speech.stop();
  // The model arrives after its session has ended and must open neither the microphone nor a
  // recognition.
  recognizers.completeLoad(0);
  loop.advance(kGraceSeconds);
  EXPECT_EQ(events(), std::vector<Json>{final("", "chat")});
  EXPECT_FALSE(audio.running);
  EXPECT_TRUE(english->recognitions.empty());

  recognizers.loading = false;  // kept once loaded: the next press listens at once
  speech.start("en-US", "notes");
  EXPECT_EQ(events().back(), listening("notes"));
}

TEST_F(SpeechModelLoadTest, LanguageSwitchWhileListeningEndsTheOldSessionSilently) {
  recognizers.loading = false;
  speech.start("en-US", "chat");
  deliver([&] { recognition().partial("old"); });
  // Switched on after the first session has its recogniser, so the French load is the one pending
  // and has index 0.
  recognizers.loading = true;
  recognizers.install("fr-FR");
  speech.start("fr-FR", "notes");
  // The old session ends as soon as the new start begins loading. A start that waits for a
  // permission answer behaves differently and leaves it listening.
  EXPECT_TRUE(*recognition().cancelled);
  EXPECT_FALSE(audio.running);

  // The torn-down task's end comes while the new model still loads, and again after it.
  deliver([&] { recognition().final("old final"); });
  recognizers.completeLoad(0);
  loop.runPending();
  deliver([&] { recognition().failure(); });
  EXPECT_EQ(events(),
            (std::vector<Json>{listening("chat"), partial("old", "chat"), listening("notes")}));
  EXPECT_TRUE(audio.running);
}

TEST_F(SpeechModelLoadTest, NewerStartWinsInWhicheverOrderTheModelsLoad) {
  const auto french = recognizers.install("fr-FR");
  for (const bool newerFirst : {false, true}) {
    SCOPED_TRACE(newerFirst ? "newer model first" : "older model first");
    sink.clear();
    // Clearing the loads makes index 0 the English one and index 1 the French one again in the
    // second round.
    recognizers.loads.clear();
    speech.start("en-US", "chat");
    speech.start("fr-FR", "notes");
    // The newer start does not withdraw the older load, so both are outstanding and may complete
    // in either order. The older result has to be ignored on arrival.
    ASSERT_EQ(recognizers.loads.size(), 2u);
    recognizers.completeLoad(newerFirst ? 1 : 0);
    loop.runPending();
    recognizers.completeLoad(newerFirst ? 0 : 1);
    loop.runPending();
    EXPECT_EQ(events(), std::vector<Json>{listening("notes")});
    EXPECT_TRUE(english->recognitions.empty());
  }
  // One French recognition per round. The first is still listening when the second round starts,
  // so it is replaced there without a final.
  EXPECT_EQ(french->recognitions.size(), 2u);
  EXPECT_TRUE(*french->recognitions.at(0).cancelled) << "the second round replaced the first";
}

struct PermissionCase {
  const char* name;
  Status speech;
  Status microphone;
  // Empty when the row expects no prompt to be answered.
  std::optional<bool> speechAnswer;      // the user's answer to a speech prompt
  std::optional<bool> microphoneAnswer;  // the user's answer to a microphone prompt
  // Empty when the session is expected to listen.
  std::optional<std::string> expectedError;
};

class SpeechPermissionTest : public SpeechControllerTest,
                             public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(SpeechPermissionTest, AnswersWithListeningOrTheOneError) {
  const auto& c = GetParam();
  permissions.speech = c.speech;
  permissions.microphone = c.microphone;
  speech.start("en-US", "chat");
  if (c.speechAnswer) {
    ASSERT_TRUE(permissions.speechAnswer);
    EXPECT_TRUE(events().empty()) << "nothing before the user answers";
    // Answers from a second thread, as a platform may. Joining it keeps the test in order, and the
    // answer takes effect when the loop runs on this thread.
    std::thread([&] { permissions.speechAnswer(*c.speechAnswer); }).join();
    loop.runPending();
  }
  if (c.microphoneAnswer) {
    // In the row with both prompts the microphone is asked about after speech was granted, so this
    // callback is there only once the first answer has been handled.
    ASSERT_TRUE(permissions.microphoneAnswer);
    permissions.microphoneAnswer(*c.microphoneAnswer);
    loop.runPending();
  }
  if (c.expectedError) {
    EXPECT_EQ(events(), std::vector<Json>{error(*c.expectedError, "chat")});
    EXPECT_FALSE(audio.running);
    EXPECT_TRUE(english->recognitions.empty());
  } else {
    // Compares the state alone; the other fields of the event are covered elsewhere.
    EXPECT_EQ(events().back().value("state", ""), "listening");
    EXPECT_TRUE(audio.running);
  }
}

// Speech is decided before the microphone: with both denied, the one error is "speech_denied". A
// prompt the user refuses gives the same error as a permission denied earlier.
INSTANTIATE_TEST_SUITE_P(
    Permissions, SpeechPermissionTest,
    ::testing::Values(
        PermissionCase{"SpeechDeniedWhateverTheMicrophone",
                       Status::denied,
                       Status::authorized,
                       {},
                       {},
                       "speech_denied"},
        PermissionCase{"SpeechDeniedMicrophoneDenied",
                       Status::denied,
                       Status::denied,
                       {},
                       {},
                       "speech_denied"},
        PermissionCase{
            "MicrophoneDenied", Status::authorized, Status::denied, {}, {}, "mic_denied"},
        PermissionCase{"SpeechPromptRefused",
                       Status::notDetermined,
                       Status::authorized,
                       false,
                       {},
                       "speech_denied"},
        PermissionCase{"MicrophonePromptRefused",
                       Status::authorized,
                       Status::notDetermined,
                       {},
                       false,
                       "mic_denied"},
        PermissionCase{
            "BothPromptsGranted", Status::notDetermined, Status::notDetermined, true, true, {}}),
    [](const auto& param) { return std::string(param.param.name); });

struct BeginFailure {
  // Also becomes the test's name through the generator passed with the rows, so it has to be
  // unique and without spaces.
  const char* name;
  void (*arrange)(SpeechControllerTest&);
  std::string expectedError;
};

class SpeechBeginFailureTest : public SpeechControllerTest,
                               public ::testing::WithParamInterface<BeginFailure> {};

TEST_P(SpeechBeginFailureTest, FromIdleOnlyTheErrorIsWritten) {
  GetParam().arrange(*this);
  speech.start("en-US", "chat");
  // The failed start left no session behind, so the stop must not add an empty final after the
  // error.
  speech.stop();
  loop.advance(kGraceSeconds);
  EXPECT_EQ(events(), std::vector<Json>{error(GetParam().expectedError, "chat")});
  EXPECT_FALSE(audio.running);
}

TEST_P(SpeechBeginFailureTest, ListeningSessionIsTornDownSilently) {
  speech.start("en-US", "chat");
  deliver([&] { recognition().partial("so far"); });
  // Arranged after the first session is listening, so the failure strikes the second start alone.
  GetParam().arrange(*this);
  speech.start("en-US", "notes");
  // The old session is given up even though the new one cannot begin, and its partial "so far" is
  // not turned into a final.
  EXPECT_TRUE(*recognition().cancelled);
  EXPECT_FALSE(audio.running);
  // The cancelled task's failure belongs to a session that has ended.
  deliver([&] { recognition().failure(); });
  speech.stop();
  loop.advance(kGraceSeconds);
  EXPECT_EQ(events(), (std::vector<Json>{listening("chat"), partial("so far", "chat"),
                                         error(GetParam().expectedError, "notes")}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SpeechBeginFailureTest,
    ::testing::Values(
        BeginFailure{"NoRecognizer",
                     [](SpeechControllerTest& fixture) { fixture.recognizers.installed.clear(); },
                     "recognizer_unavailable"},
        BeginFailure{"RecognizerUnavailable",
                     [](SpeechControllerTest& fixture) { fixture.english->available = false; },
                     "recognizer_unavailable"},
        BeginFailure{
            "MicrophoneRefused",
            [](SpeechControllerTest& fixture) {
              // A refusal by the audio system itself, after the permission check has passed, reads
              // the same to the client as a denied permission; the system's own text is not passed
              // on.
              fixture.audio.nextStart = {AudioInput::StartStatus::denied, "Permission denied"};
            },
            "mic_denied"},
        BeginFailure{"AudioFailure",
                     [](SpeechControllerTest& fixture) {
                       // For other capture failures the system's text does reach the client, after
                       // the prefix "audio_engine: ".
                       fixture.audio.nextStart = {AudioInput::StartStatus::failed,
                                                  "No such file or directory"};
                     },
                     "audio_engine: No such file or directory"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SpeechControllerTest, RefusedCaptureAnswersTheStartItBelongsTo) {
  audio.nextStart = {AudioInput::StartStatus::denied, "Permission denied"};
  permissions.microphone = Status::notDetermined;
  speech.start("en-US", "chat");
  // The second start's prompt overwrites the fake's callback, so the first one is copied to be
  // answered later.
  const auto chatAnswer = permissions.microphoneAnswer;
  speech.start("en-US", "notes");
  // The older start is still carried through although a newer one waits, and its error names its
  // own target. This differs from model loads, where the older start is dropped without an event.
  chatAnswer(true);
  loop.runPending();
  permissions.microphoneAnswer(true);
  loop.runPending();
  EXPECT_EQ(events(),
            (std::vector<Json>{error("mic_denied", "chat"), error("mic_denied", "notes")}));
}

TEST_F(SpeechControllerTest, OnDeviceFollowsTheRecognizer) {
  english->onDevice = false;
  speech.start("en-US", "chat");
  // The flag tells the client whether speech stays on the machine, so it must come from the
  // recogniser in use and not be a constant.
  EXPECT_EQ(events(), std::vector<Json>{asr("listening", "chat", {{"onDevice", false}})});
}

TEST(SpeechControllerLifetime, AnswersArrivingAfterTheControllerIsGoneDoNothing) {
  ManualLoop loop;
  RecordingSink sink;
  FakeAudioInput audio;
  FakeRecognizers recognizers;
  const auto english = recognizers.install("en-US");
  FakePermissions permissions;
  // Held by pointer so that the test can destroy the controller while the loop and the fakes live
  // on and still hold its callbacks.
  auto speech = std::make_unique<SpeechController>(loop, sink, audio, recognizers, permissions);
  speech->start("en-US", "chat");
  permissions.microphone = Status::notDetermined;
  // Leaves a microphone prompt open while the first session listens; the stop that follows starts
  // the grace. Three things are then outstanding when the controller goes: the prompt, the
  // recognition and the timer.
  speech->start("en-US", "chat");
  speech->stop();
  speech.reset();
  EXPECT_FALSE(audio.running);
  // The three are now let off in turn. A callback that still reached the destroyed controller
  // would use freed memory or write a second event.
  permissions.microphoneAnswer(true);
  english->recognitions.at(0).final("late");
  loop.advance(kGraceSeconds);
  EXPECT_EQ(sink.events(), std::vector<Json>{listening("chat")});
}

TEST(SpeechControllerLifetime, ModelLoadedAfterTheControllerIsGoneDoesNothing) {
  ManualLoop loop;
  RecordingSink sink;
  FakeAudioInput audio;
  FakeRecognizers recognizers;
  recognizers.install("en-US");
  recognizers.loading = true;
  FakePermissions permissions;
  auto speech = std::make_unique<SpeechController>(loop, sink, audio, recognizers, permissions);
  speech->start("en-US", "chat");
  speech.reset();
  // The load outlives the controller that asked for it, so its completion must find out that
  // nobody is waiting.
  recognizers.completeLoad(0);
  loop.runPending();
  EXPECT_TRUE(sink.events().empty());
  EXPECT_FALSE(audio.running);
}

TEST(SpeechCommands, RowsPassTheArgumentsOrTheirDefaults) {
  ManualLoop loop;
  RecordingSink sink;
  FakeAudioInput audio;
  FakeRecognizers recognizers;
  FakePermissions permissions;
  SpeechController speech{loop, sink, audio, recognizers, permissions};
  Dispatcher dispatcher(sink);
  addSpeechCommands(dispatcher, speech);

  // No recogniser is installed yet, so each start fails at once. The error shows which target was
  // used and the fake's asked list shows which language.
  dispatcher.dispatch(Json{{"cmd", "asr_start"}});
  dispatcher.dispatch(Json{{"cmd", "asr_start"}, {"lang", "fr-FR"}, {"target", "search"}});
  // Arguments of the wrong type, a number and a null, count as absent: the defaults "zh-CN" and
  // "chat" apply and the command still runs.
  dispatcher.dispatch(Json{{"cmd", "asr_start"}, {"lang", 5}, {"target", nullptr}});
  EXPECT_EQ(recognizers.asked, (std::vector<std::string>{"zh-CN", "fr-FR", "zh-CN"}));
  EXPECT_EQ(sink.events(), (std::vector<Json>{error("recognizer_unavailable", "chat"),
                                              error("recognizer_unavailable", "search"),
                                              error("recognizer_unavailable", "chat")}));

  recognizers.install("zh-CN");
  dispatcher.dispatch(Json{{"cmd", "asr_start"}});
  // With the language installed, the stop command must reach the same controller. Nothing was
  // recognised, so the session closes with an empty final once the grace is over.
  dispatcher.dispatch(Json{{"cmd", "asr_stop"}});
  loop.advance(kGraceSeconds);
  EXPECT_EQ(sink.events().back(), final("", "chat"));
}

}  // namespace
}  // namespace quorvel::test
