// The real bridge hearing real (synthesised) speech through ALSA, on a machine with no sound card.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "speech_rig.h"
#include "support/bridge_process.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the bridge as a child process and talks to it in JSON: "asr_start" should bring "listening"
// or an error, then partials, and "asr_stop" the final. What the bridge hears is set by an ALSA
// configuration written to a scratch folder, pointing at a FIFO fed in real time, at a plain file
// or at nothing. Paths reach the bridge through its environment, so configuration and model
// folders are prepared before it starts. Several tests also look from outside, through /proc or
// the bridge's standard error, at what the events cannot show.
constexpr auto kModelLoad = 10s;     // first "listening" includes loading the model
constexpr auto kSpeechPlayed = 15s;  // the synthesised phrase lasts about 2.5 s
constexpr auto kFinalArrives = 5s;   // the grace after stop is 1.2 s
// Longer than the 1.2 s grace, so a second final written when the grace runs out would still be
// caught.
constexpr auto kNoSecondFinal = 1500ms;
constexpr std::size_t kSilenceBytes = 32000;  // one second
// Loose: loading the model on the main loop stalled it for 0.6 to 0.9 s.
constexpr auto kPromptPong = 450ms;
constexpr auto kPingInterval = 20ms;

const fs::path kEnglish = fs::path(QUORVEL_POCKETSPHINX_MODELDIR) / "en-us";

// A model folder of links to the English model's files (the acoustic model file by file, so a
// test can damage one of them): folder/acoustic/, folder/english.lm.bin, folder/english.dict.
void linkEnglishModel(const fs::path& folder) {
  // Makes the parent folders too. The links below throw if their names are taken, so each model
  // folder has to be a new one.
  fs::create_directories(folder / "acoustic");
  for (const auto& file : fs::directory_iterator(kEnglish / "en-us")) {
    fs::create_symlink(file.path(), folder / "acoustic" / file.path().filename());
  }
  fs::create_symlink(kEnglish / "en-us.lm.bin", folder / "english.lm.bin");
  fs::create_symlink(kEnglish / "cmudict-en-us.dict", folder / "english.dict");
}

// Replaces a linked file with a copy of the first `bytes` of what it links to.
void cutTo(const fs::path& link, std::size_t bytes) {
  // The target is read before the link goes, and the link goes before anything is written: opening
  // it for writing would follow it and cut the installed model itself.
  const auto original = fs::read_symlink(link);
  fs::remove(link);
  std::ifstream in(original, std::ios::binary);
  std::string head(bytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(bytes));
  // Writes only what was read, so a source shorter than `bytes` is copied whole, without padding;
  // 0 gives an empty file.
  std::ofstream(link, std::ios::binary).write(head.data(), in.gcount());
}

// Clears speech settings inherited from the shell that runs the tests, so that results do not
// depend on them. A test that wants one sets it in `env` afterwards.
BridgeProcess::Options bridgeWithAlsaConfig(const fs::path& config) {
  BridgeProcess::Options options;
  options.env = {{"ALSA_CONFIG_PATH", config.string()}, {"QUORVEL_BRIDGE_NO_JOY", "1"}};
  options.unsetEnv = {"QUORVEL_BRIDGE_AUDIO_DEVICE", "QUORVEL_BRIDGE_SPEECH_MODELS",
                      "QUORVEL_BRIDGE_SPEECH_LOG"};
  return options;
}

// The "asr" events up to and including the first "final" (or the deadline).
std::vector<json> asrEventsUntilFinal(BridgeProcess& bridge, std::chrono::milliseconds timeout) {
  std::vector<json> events;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each wait gets only what is left of the one deadline, so a stream of partials cannot stretch
    // it: with 5 s in all and a partial after 3 s, the next wait is given 2 s. The list may
    // therefore end without a final, or be empty, and callers check both.
    const auto event = bridge.waitFor("asr", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now()));
    if (!event) break;
    events.push_back(*event);
    if (event->value("state", "") == "final") break;
  }
  return events;
}

class SpeechBridgeTest : public ::testing::Test {
 protected:
  SpeechBridgeTest() : scratch("speech") {}
  // An ALSA configuration whose default capture device hears `audio` (then silence) in real
  // time, played by `microphone`.
  fs::path microphonePlaying(std::vector<int16_t> audio) {
    const auto fifo = scratch.path() / "microphone";
    const auto config = scratch.path() / "asound.conf";
    // The "!" tells ALSA to replace an earlier definition of "default" rather than merge with it.
    writeFileCaptureConfig(config, "!default", fifo);
    microphone = std::make_unique<FifoPacer>(fifo, std::move(audio));
    return config;
  }

  // Declared before the microphone, so it is destroyed after it: the pacer is gone before the
  // folder that holds its FIFO.
  ScratchFolder scratch;
  std::unique_ptr<FifoPacer> microphone;
};

TEST_F(SpeechBridgeTest, SpokenHelloWorldBecomesPartialsAndOneFinal) {
  auto speech = synthesiseSpeech("hello world", scratch.path());
  ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed (scripts/bootstrap)";
  const auto config = microphonePlaying(std::move(speech));

  // Standard error kept in a file: the recogniser's own log must not appear there either.
  const auto stderrFile = scratch.path() / "stderr";
  auto options = bridgeWithAlsaConfig(config);
  // The shell gets the bridge's command as $0 and its arguments as $@, and exec puts the bridge in
  // the shell's place, so the process id and exit status are still the bridge's own.
  options.prefix = {"sh", "-c", "exec \"$0\" \"$@\" 2>\"" + stderrFile.string() + "\""};
  BridgeProcess bridge(options);
  ASSERT_TRUE(bridge.waitFor("ready"));
  bridge.send({{"cmd", "asr_start"}, {"lang", "en-US"}});
  const auto listening = bridge.waitFor("asr", kModelLoad);
  ASSERT_TRUE(listening);
  // The whole object is compared, so an extra or missing field fails too. The command named no
  // target, and "chat" is what the bridge fills in.
  EXPECT_EQ(*listening,
            (json{{"t", "asr"}, {"state", "listening"}, {"onDevice", true}, {"target", "chat"}}));

  // Stopping earlier would cut the phrase off and change the final text.
  ASSERT_TRUE(microphone->waitUntilPlayed(kSpeechPlayed));
  bridge.send({{"cmd", "asr_stop"}});
  const auto events = asrEventsUntilFinal(bridge, kFinalArrives);
  ASSERT_FALSE(events.empty());
  ASSERT_GE(events.size(), 2u) << "partials come before the final";
  // Everything but the last event must be a partial; the last is compared in full below.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].value("state", ""), "partial") << events[i];
    EXPECT_EQ(events[i].value("target", ""), "chat");
  }
  EXPECT_EQ(events.back(),
            (json{{"t", "asr"}, {"state", "final"}, {"text", "hello world"}, {"target", "chat"}}));
  EXPECT_FALSE(bridge.waitFor("asr", kNoSecondFinal)) << "exactly one final per session";
  // The shell creates the file even when nothing is written to it, so a size of 0 means silence
  // rather than a missing log.
  EXPECT_EQ(fs::file_size(stderrFile), 0u);
}

TEST_F(SpeechBridgeTest, NamedDeviceRestartsAndModelFolderLanguages) {
  // Silence through a device named by the environment; one language from a model folder made
  // of the English model's files, one language without a model.
  const auto fifo = scratch.path() / "microphone";
  const auto config = scratch.path() / "asound.conf";
  // Written under this name instead of "!default", so a session that reaches "listening" has found
  // the device by the name in the environment.
  writeFileCaptureConfig(config, "quorvel_test_mic", fifo);
  FifoPacer namedMicrophone(fifo, {});
  linkEnglishModel(scratch.path() / "models" / "en-GB");

  auto options = bridgeWithAlsaConfig(config);
  options.env["QUORVEL_BRIDGE_AUDIO_DEVICE"] = "quorvel_test_mic";
  options.env["QUORVEL_BRIDGE_SPEECH_MODELS"] = (scratch.path() / "models").string();
  BridgeProcess bridge(options);
  ASSERT_TRUE(bridge.waitFor("ready"));

  // Without "lang" the bridge falls back to a language of its own choice, for which no model is
  // present here.
  bridge.send({{"cmd", "asr_start"}, {"target", "t0"}});
  EXPECT_EQ(bridge.waitFor("asr"), (json{{"t", "asr"},
                                         {"state", "error"},
                                         {"error", "recognizer_unavailable"},
                                         {"target", "t0"}}));
  int round = 0;
  // The middle language switches to the model in the folder and the last one back to the installed
  // English. The spellings vary in case and in separator, and all must find their model.
  for (const char* lang : {"en-US", "en_gb", "EN-us"}) {
    SCOPED_TRACE(lang);
    // A new target each round, t1 to t3, so an event left over from the session before cannot pass
    // for this one's.
    const auto target = "t" + std::to_string(++round);
    bridge.send({{"cmd", "asr_start"}, {"lang", lang}, {"target", target}});
    const auto listening = bridge.waitFor("asr", kModelLoad);
    ASSERT_TRUE(listening);
    EXPECT_EQ(listening->value("state", ""), "listening");
    bridge.send({{"cmd", "asr_stop"}});
    const auto events = asrEventsUntilFinal(bridge, kFinalArrives);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("state", ""), "final");
    EXPECT_EQ(events.back().value("target", ""), target);
  }
}

// Whether the kernel lets only a process with CAP_SYSLOG open /dev/kmsg (others get EPERM).
bool kernelLogRestricted() {
  std::ifstream setting("/proc/sys/kernel/dmesg_restrict");
  int value = 0;
  // A setting that is missing or cannot be read counts as unrestricted, and the caller then leaves
  // the EPERM case out.
  return fs::exists("/dev/kmsg") && setting >> value && value == 1;
}

// A capture device the bridge's user may not open, refused for its file's mode (EACCES) or for
// a capability the user lacks (EPERM), is "mic_denied".
TEST_F(SpeechBridgeTest, CaptureDeviceWithoutRightsIsMicDenied) {
  // Only root can hand the bridge over to another user with setpriv below.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the bridge as another user";
  // A file only root may read; the bridge runs as nobody.
  const auto secret = scratch.path() / "secret.raw";
  std::ofstream(secret) << std::string(kSilenceBytes, '\0');
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  // The folder itself is opened to everyone: the bridge must still reach its ALSA configuration,
  // so that the refusal comes from the device file alone.
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  // The file gives EACCES on every machine; /dev/kmsg is added only where the kernel refuses it
  // with EPERM.
  std::vector<fs::path> refused{secret};
  if (kernelLogRestricted()) refused.emplace_back("/dev/kmsg");
  for (const auto& device : refused) {
    SCOPED_TRACE(device);
    const auto config = scratch.path() / "asound.conf";
    writeFileCaptureConfig(config, "!default", device);
    auto options = bridgeWithAlsaConfig(config);
    // Dropping the supplementary groups matters as well, or the bridge would keep root's group
    // rights after the change of user.
    options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    BridgeProcess bridge(options);
    ASSERT_TRUE(bridge.waitFor("ready"));
    bridge.send({{"cmd", "asr_start"}, {"lang", "en-US"}, {"target", "chat"}});
    EXPECT_EQ(
        bridge.waitFor("asr", kModelLoad),
        (json{{"t", "asr"}, {"state", "error"}, {"error", "mic_denied"}, {"target", "chat"}}));
  }
  // By now the EACCES case has been checked. The skip only records that the other was not, and a
  // failure noted earlier still counts.
  if (refused.size() == 1) GTEST_SKIP() << "the kernel log is not restricted: EPERM not tried";
}

TEST_F(SpeechBridgeTest, WithoutAnySoundDeviceTheAudioEngineFailsAndTheBridgeCarriesOn) {
  const auto config = scratch.path() / "asound.conf";
  // The temporary stream is flushed and closed at the end of this statement, before the bridge can
  // read the file.
  std::ofstream(config) << "# no devices at all\n";
  BridgeProcess bridge(bridgeWithAlsaConfig(config));
  ASSERT_TRUE(bridge.waitFor("ready"));
  // The second attempt shows that a failed start leaves the bridge able to take another.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bridge.send({{"cmd", "asr_start"}, {"lang", "en-US"}, {"target", "chat"}});
    const auto failed = bridge.waitFor("asr", kModelLoad);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value("state", ""), "error");
    const auto error = failed->value("error", "");
    // "audio_engine: " is 14 characters long, so a longer string means that a reason follows the
    // prefix.
    EXPECT_TRUE(error.starts_with("audio_engine: ") && error.size() > 14) << error;
    bridge.send({{"cmd", "asr_stop"}});
  }
  bridge.send({{"cmd", "ping"}, {"id", 3}});
  // Reads the very next event, whatever its kind. Waiting for "pong" by name would skip over a
  // stray "final" and hide it.
  const auto pong = bridge.readEvent();
  ASSERT_TRUE(pong);
  EXPECT_EQ(*pong, (json{{"t", "pong"}, {"id", 3}}))
      << "asr_stop after a failed start writes nothing";
}

TEST_F(SpeechBridgeTest, AlsaDiagnosticsReachStandardErrorOnlyWhenTheSpeechLogIsOn) {
  const auto config = scratch.path() / "asound.conf";
  std::ofstream(config) << "# no devices at all\n";
  for (const bool logOn : {false, true}) {
    SCOPED_TRACE(logOn ? "log on" : "log off");
    // Both rounds use the same file; the shell's redirection empties it each time, so nothing from
    // one round is read in the next.
    const auto stderrFile = scratch.path() / "stderr";
    auto options = bridgeWithAlsaConfig(config);
    if (logOn) options.env["QUORVEL_BRIDGE_SPEECH_LOG"] = "1";
    options.prefix = {"sh", "-c", "exec \"$0\" \"$@\" 2>\"" + stderrFile.string() + "\""};
    {
      BridgeProcess bridge(options);
      ASSERT_TRUE(bridge.waitFor("ready"));
      bridge.send({{"cmd", "asr_start"}, {"lang", "en-US"}});
      ASSERT_TRUE(bridge.waitFor("asr", kModelLoad));
      // End of input makes the bridge exit. The log is read only after that, when nothing more can
      // be written to it.
      bridge.closeStdin();
      ASSERT_TRUE(bridge.waitExit());
    }
    std::ifstream in(stderrFile);
    const std::string logged{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Works in both directions: the text must be there with the log on and absent with it off.
    EXPECT_EQ(logged.find("ALSA lib") != std::string::npos, logOn) << logged;
  }
}

TEST_F(SpeechBridgeTest, DamagedModelsAreUnavailableAndTheBridgeCarriesOn) {
  // Each language's model is the English one with one file damaged.
  struct Damage {
    const char* lang;
    void (*apply)(const fs::path& model);
  };
  // The codes lie in the range ISO 639 reserves for private use, so no real language's model can
  // answer for them.
  const Damage damages[] = {
      {"qaa", [](const fs::path& model) { cutTo(model / "acoustic" / "mdef", 0); }},
      {"qab", [](const fs::path& model) { cutTo(model / "acoustic" / "mdef", 3000); }},
      {"qac", [](const fs::path& model) { fs::remove(model / "acoustic" / "means"); }},
      {"qad", [](const fs::path& model) { cutTo(model / "english.lm.bin", 3000); }},
  };
  const auto models = scratch.path() / "models";
  for (const auto& damage : damages) {
    // Links first, damage second: each damage works on a file that is already in place.
    linkEnglishModel(models / damage.lang);
    damage.apply(models / damage.lang);
  }
  // A working but silent microphone, so that an error can only be about the model.
  auto options = bridgeWithAlsaConfig(microphonePlaying({}));
  options.env["QUORVEL_BRIDGE_SPEECH_MODELS"] = models.string();
  BridgeProcess bridge(options);
  ASSERT_TRUE(bridge.waitFor("ready"));

  int ping = 0;
  // Starts one session and checks its answer, stops it again if it did start, then pings. A fatal
  // failure in here leaves only the lambda, not the test.
  const auto startAndExpect = [&](const std::string& lang, const std::string& state) {
    SCOPED_TRACE(lang);
    bridge.send({{"cmd", "asr_start"}, {"lang", lang}, {"target", lang}});
    const auto answer = bridge.waitFor("asr", kModelLoad);
    ASSERT_TRUE(answer) << "the bridge must outlive its recogniser";
    if (state == "error") {
      EXPECT_EQ(*answer, (json{{"t", "asr"},
                               {"state", "error"},
                               {"error", "recognizer_unavailable"},
                               {"target", lang}}));
    } else {
      EXPECT_EQ(answer->value("state", ""), state) << *answer;
      // Ends the session so that the next start meets an idle bridge.
      bridge.send({{"cmd", "asr_stop"}});
      const auto events = asrEventsUntilFinal(bridge, kFinalArrives);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().value("state", ""), "final");
    }
    // A number of its own for each ping, so the answer to an earlier one cannot stand in for this
    // one.
    bridge.send({{"cmd", "ping"}, {"id", ++ping}});
    EXPECT_EQ(bridge.waitFor("pong"), (json{{"t", "pong"}, {"id", ping}}));
  };
  for (int round = 0; round < 2; ++round) {  // the second time from the kept verdict
    for (const auto& damage : damages) startAndExpect(damage.lang, "error");
  }
  // A repaired model is checked again and works; so does the intact English model.
  fs::remove(models / "qab" / "acoustic" / "mdef");
  fs::copy_file(kEnglish / "en-us" / "mdef", models / "qab" / "acoustic" / "mdef");
  startAndExpect("qab", "listening");
  startAndExpect("en-US", "listening");
}

// The living processes whose command line mentions `text`; a dead one waiting as a zombie for
// whoever adopted it does not count.
std::vector<int> livingProcessesMentioning(const std::string& text) {
  std::vector<int> found;
  std::error_code error;
  // With an error code the loop simply does not run if /proc cannot be listed.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    // Only the folders named entirely in digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    // The arguments are separated by null bytes, so `text` has to lie within a single argument. A
    // process that ended meanwhile reads as empty and is passed over.
    const std::string words{std::istreambuf_iterator<char>(cmdline),
                            std::istreambuf_iterator<char>()};
    if (words.find(text) == std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string status;
    std::getline(stat, status);
    // The line reads "42 (name) S ...", and the name may itself hold spaces or brackets. In "42
    // (a) b) Z 1" the last bracket is the one that closes the name, and the state letter stands
    // two characters after it: Z, a zombie.
    const auto afterName = status.rfind(')');
    if (afterName != std::string::npos && status.substr(afterName + 2, 1) != "Z") {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

TEST_F(SpeechBridgeTest, ModelCheckStuckOnAHungFileEndsWithTheBridge) {
  // One file of the acoustic model is a FIFO that nobody writes: the check blocks opening it.
  const auto model = scratch.path() / "models" / "qae";
  linkEnglishModel(model);
  // mkfifo fails on a name that exists, so the link is removed first.
  fs::remove(model / "acoustic" / "means");
  ASSERT_EQ(::mkfifo((model / "acoustic" / "means").c_str(), 0600), 0);
  auto options = bridgeWithAlsaConfig(microphonePlaying({}));
  options.env["QUORVEL_BRIDGE_SPEECH_MODELS"] = (scratch.path() / "models").string();
  BridgeProcess bridge(options);
  ASSERT_TRUE(bridge.waitFor("ready"));
  bridge.send({{"cmd", "asr_start"}, {"lang", "qae"}});
  // The scratch path is unique to this test. The bridge was given the folder through its
  // environment, not its arguments, so a match is the process checking the model.
  const auto checkMentions = model.string();
  ASSERT_TRUE(waitUntil([&] { return !livingProcessesMentioning(checkMentions).empty(); },
                        scaledTimeout(5s)))
      << "the check never started";

  // Sent only once the check is known to be running, so the bridge has to quit with it still
  // blocked.
  bridge.send({{"cmd", "quit"}});
  EXPECT_EQ(bridge.waitExit(), 0);
  // Kept in a variable before the clean-up below, which would otherwise make the leftover
  // processes disappear from the result.
  const bool gone = waitUntil([&] { return livingProcessesMentioning(checkMentions).empty(); },
                              scaledTimeout(2s));
  EXPECT_TRUE(gone) << "the model check outlived the bridge";
  // If the test failed, this frees the machine of processes that would wait on the FIFO for ever.
  for (const int orphan : livingProcessesMentioning(checkMentions)) ::kill(orphan, SIGKILL);
}

TEST_F(SpeechBridgeTest, PingsAreAnsweredPromptlyWhileTheModelLoads) {
  const auto config = scratch.path() / "asound.conf";
  std::ofstream(config) << "# no devices: the start ends with an audio error once loaded\n";
  BridgeProcess bridge(bridgeWithAlsaConfig(config));
  ASSERT_TRUE(bridge.waitFor("ready"));
  bridge.send({{"cmd", "asr_start"}, {"lang", "en-US"}});

  using Clock = std::chrono::steady_clock;
  Clock::duration slowest{};
  int pongs = 0;
  bool answered = false;
  const auto deadline = Clock::now() + scaledTimeout(kModelLoad);
  // One ping at a time until the start is answered. The deadline keeps a load that never ends from
  // holding the test.
  for (int id = 1; !answered && Clock::now() < deadline; ++id) {
    const auto sent = Clock::now();
    bridge.send({{"cmd", "ping"}, {"id", id}});
    // The answer to "asr_start" may arrive between a ping and its pong. It is noted, and reading
    // goes on, so that every ping sent is matched with its own pong.
    for (;;) {
      const auto event = bridge.readEvent(kModelLoad);
      ASSERT_TRUE(event);
      if (event->value("t", "") == "asr") {
        answered = true;
        continue;
      }
      ASSERT_EQ(*event, (json{{"t", "pong"}, {"id", id}}));
      slowest = std::max(slowest, Clock::now() - sent);
      ++pongs;
      break;
    }
    std::this_thread::sleep_for(kPingInterval);
  }
  EXPECT_TRUE(answered);
  // Six pongs have at least five pauses of 20 ms between them, so the load lasted some 100 ms or
  // more. A quicker one would prove nothing about answering during it.
  EXPECT_GT(pongs, 5) << "the load took long enough to ping through it";
  EXPECT_LT(slowest, scaledTimeout(kPromptPong));
  std::cout << "slowest pong while loading: "
            << std::chrono::duration<double, std::milli>(slowest).count() << " ms over " << pongs
            << " pings\n";
}

TEST_F(SpeechBridgeTest, PressedAgainAtOnceTheFirstSessionGetsTheRecognizersFinal) {
  auto speech = synthesiseSpeech("hello world", scratch.path());
  ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed (scripts/bootstrap)";
  const auto config = microphonePlaying(std::move(speech));
  BridgeProcess bridge(bridgeWithAlsaConfig(config));
  ASSERT_TRUE(bridge.waitFor("ready"));
  bridge.send({{"cmd", "asr_start"}, {"lang", "en-US"}, {"target", "chat"}});
  const auto listening = bridge.waitFor("asr", kModelLoad);
  ASSERT_TRUE(listening);
  ASSERT_EQ(listening->value("state", ""), "listening");

  // Once the phrase is the transcript so far (a loaded machine decodes behind the audio), stop
  // and start in one write: the new start comes before the recogniser can finish the first
  // session.
  bool heard = false;
  // Partials grow as the audio is decoded, so the ones before the full phrase are read and
  // dropped. Any other state here fails the test.
  while (!heard) {
    const auto event = bridge.waitFor("asr", kSpeechPlayed);
    ASSERT_TRUE(event);
    ASSERT_EQ(event->value("state", ""), "partial") << *event;
    heard = event->value("text", "") == "hello world";
  }
  // Two lines in a single write, so the bridge can find the start waiting directly behind the
  // stop.
  bridge.write(json{{"cmd", "asr_stop"}}.dump() + "\n" +
               json{{"cmd", "asr_start"}, {"lang", "en-US"}, {"target", "notes"}}.dump() + "\n");
  std::optional<json> firstFinal;
  bool secondListening = false;
  const auto deadline = std::chrono::steady_clock::now() + scaledTimeout(kFinalArrives);
  // The first session's final and the second's "listening" may come in either order, so events are
  // told apart by target, and the loop runs until both are in.
  while ((!firstFinal || !secondListening) && std::chrono::steady_clock::now() < deadline) {
    const auto event = bridge.waitFor("asr", kFinalArrives);
    ASSERT_TRUE(event);
    const auto state = event->value("state", "");
    if (event->value("target", "") == "chat") {
      ASSERT_TRUE(state == "partial" || state == "final") << *event;
      // Checked before the final is stored, so it trips on any "chat" event that follows the
      // final, a late partial included.
      ASSERT_FALSE(firstFinal) << "one final per session: " << *event;
      if (state == "final") firstFinal = event;
    } else {
      // Until the loop ends, "listening" is the only event the second session may write.
      ASSERT_EQ(
          *event,
          (json{{"t", "asr"}, {"state", "listening"}, {"onDevice", true}, {"target", "notes"}}));
      secondListening = true;
    }
  }
  ASSERT_TRUE(firstFinal);
  EXPECT_EQ(*firstFinal,
            (json{{"t", "asr"}, {"state", "final"}, {"text", "hello world"}, {"target", "chat"}}));
  EXPECT_TRUE(secondListening);

  bridge.send({{"cmd", "asr_stop"}});
  const auto second = asrEventsUntilFinal(bridge, kFinalArrives);
  ASSERT_FALSE(second.empty());
  // The first session is over, so nothing may carry its target any more.
  for (const auto& event : second) EXPECT_EQ(event.value("target", ""), "notes") << event;
  EXPECT_EQ(second.back().value("state", ""), "final");
  EXPECT_FALSE(bridge.waitFor("asr", kNoSecondFinal)) << "exactly one final per session";
}

// Whether the bridge holds the capture device: the file plugin keeps its input file open.
bool holdsOpen(int pid, const fs::path& file) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code linkError;
    if (fs::read_symlink(fd.path(), linkError) == file) return true;
  }
  return false;
}

TEST_F(SpeechBridgeTest, LetGoWhileTheModelLoadsEndsTheSessionAndTheMicrophoneStaysShut) {
  const auto config = microphonePlaying({});
  BridgeProcess bridge(bridgeWithAlsaConfig(config));
  ASSERT_TRUE(bridge.waitFor("ready"));
  bridge.send({{"cmd", "asr_start"}, {"lang", "en-US"}, {"target", "search"}});
  // Long enough for the load to have begun, and well short of the 0.6 to 0.9 s it was seen to
  // take. If the model were ready sooner, "listening" would come first and fail the comparison
  // below.
  std::this_thread::sleep_for(150ms);
  bridge.send({{"cmd", "asr_stop"}});
  // The final is due without waiting for the load, and its text is empty because no audio was
  // taken in.
  EXPECT_EQ(bridge.waitFor("asr", 2s),
            (json{{"t", "asr"}, {"state", "final"}, {"text", ""}, {"target", "search"}}));
  // Long after the model has loaded: nothing more, and the device was never opened.
  EXPECT_FALSE(bridge.waitFor("asr", 1s));
  EXPECT_FALSE(holdsOpen(bridge.pid(), scratch.path() / "microphone"));

  // The same device and model must work on a second press; otherwise the silence above could just
  // mean that the session never could have started.
  bridge.send({{"cmd", "asr_start"}, {"lang", "en-US"}, {"target", "chat"}});
  const auto listening = bridge.waitFor("asr", kModelLoad);
  ASSERT_TRUE(listening);
  EXPECT_EQ(listening->value("state", ""), "listening") << "the model was kept for the next press";
  // A closed microphone and a mistaken path look alike to holdsOpen(), so the earlier "not open"
  // counts only if it can also report an open one.
  EXPECT_TRUE(waitUntil([&] { return holdsOpen(bridge.pid(), scratch.path() / "microphone"); },
                        scaledTimeout(2s)))
      << "the check itself sees an open device";
}

TEST_F(SpeechBridgeTest, LanguageSwitchWhileListeningWritesNoFinalBeforeTheNewListening) {
  auto speech = synthesiseSpeech("hello world", scratch.path());
  ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed (scripts/bootstrap)";
  // Gives the second language files of its own, so that the switch involves another load.
  linkEnglishModel(scratch.path() / "models" / "en-GB");
  auto options = bridgeWithAlsaConfig(microphonePlaying(std::move(speech)));
  options.env["QUORVEL_BRIDGE_SPEECH_MODELS"] = (scratch.path() / "models").string();
  BridgeProcess bridge(options);
  ASSERT_TRUE(bridge.waitFor("ready"));
  bridge.send({{"cmd", "asr_start"}, {"lang", "en-US"}, {"target", "chat"}});
  const auto listening = bridge.waitFor("asr", kModelLoad);
  ASSERT_TRUE(listening);
  ASSERT_EQ(listening->value("state", ""), "listening");
  // The very next event has to be a partial: without words already heard, a missing final would
  // prove nothing.
  const auto heard = bridge.waitFor("asr", kSpeechPlayed);
  ASSERT_TRUE(heard);
  ASSERT_EQ(heard->value("state", ""), "partial") << "the old session has words to lose";

  // en-GB has its own model, not loaded yet.
  bridge.send({{"cmd", "asr_start"}, {"lang", "en-GB"}, {"target", "notes"}});
  std::optional<json> next;
  // Partials of the old session may already be on their way and are skipped. A final from either
  // session fails at once, and anything else leaves the loop to be compared in full.
  do {
    next = bridge.waitFor("asr", kModelLoad);
    ASSERT_TRUE(next);
    ASSERT_NE(next->value("state", ""), "final") << "the replaced session ends silently";
  } while (next->value("state", "") == "partial" && next->value("target", "") == "chat");
  EXPECT_EQ(*next,
            (json{{"t", "asr"}, {"state", "listening"}, {"onDevice", true}, {"target", "notes"}}));

  bridge.send({{"cmd", "asr_stop"}});
  const auto events = asrEventsUntilFinal(bridge, kFinalArrives);
  ASSERT_FALSE(events.empty());
  // Once the new session listens, the old one may not add even a partial.
  for (const auto& event : events) EXPECT_EQ(event.value("target", ""), "notes") << event;
  EXPECT_EQ(events.back().value("state", ""), "final");
  // The silent end must also hold later: a final held back for the replaced session would show up
  // here.
  EXPECT_FALSE(bridge.waitFor("asr", kNoSecondFinal));
}

}  // namespace
}  // namespace quorvel::test
