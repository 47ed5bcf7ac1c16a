// One input of the parent's stdin: cut into lines, sanitised and parsed exactly as the reader
// does, then dispatched to the real command rows of every subsystem. The subsystems run on a
// manual loop against test doubles: three virtual controllers, a fake microphone and
// recogniser, a receiver whose network binds nothing. Every event must serialise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "channel/command_parser.h"
#include "channel/command_reader.h"
#include "channel/dispatcher.h"
#include "channel/utf8.h"
#include "checked_sink.h"
#include "display/display_commands.h"
#include "joycon/controller_commands.h"
#include "joycon/joycon_manager.h"
#include "reference_utf8.h"
#include "speech/speech_commands.h"
#include "support/manual_loop.h"
#include "truedepth/truedepth_commands.h"
#include "unit/joycon/fake_discovery.h"
#include "unit/speech/speech_fakes.h"
#include "unit/truedepth/fakes.h"
#include "virtual_joycon/virtual_joycon.h"

namespace quorvel::fuzz {
namespace {

// Long enough for every controller's start-up sequence, short of the watchdog.
constexpr double kStartUpSettles = 1.0;
// After the last command: rumble ticks, the speech grace period and locate restores run.
constexpr double kAfterCommands = 2.0;
// Ports that td_start can ask for to reach the receiver's two failures.
constexpr uint16_t kPortInUse = 1;
constexpr uint16_t kNoSockets = 2;
constexpr uint16_t kSystemChosenPort = 49152;

// A socket that is never readable and sends nowhere: the receiver's command paths without a
// network.
class InertSocket final : public DatagramSocket {
 public:
  explicit InertSocket(uint16_t port) : port_(port) {}
  int fd() const override { return -1; }  // poll never reports a negative descriptor ready
  uint16_t boundPort() const override { return port_; }
  std::optional<Datagram> receive() override { return std::nullopt; }
  void send(const std::string&, const std::string&) override {}

 private:
  uint16_t port_;
};

class InertNetwork final : public DatagramNetwork {
 public:
  OpenResult open(uint16_t port) override {
    if (port == kPortInUse) return BindFailed{"Address already in use"};
    if (port == kNoSockets) return CreateFailed{"Too many open files"};
    return std::make_unique<InertSocket>(port == 0 ? kSystemChosenPort : port);
  }
};

// One built-in display (id 1); every other id names none.
class OneDisplay final : public DisplayQuery {
 public:
  std::vector<Entry> displays() override {
    return {{.id = 1,
             .name = "eDP-1",
             .main = true,
             .geometry = {.widthMm = 302,
                          .heightMm = 196,
                          .widthPixels = 1512,
                          .heightPixels = 982,
                          .builtin = true}}};
  }
};

struct Bridge {
  Bridge() {
    auto fakeDiscovery = std::make_unique<test::FakeDiscovery>();
    discovery = fakeDiscovery.get();
    joycons = std::make_unique<JoyConManager>(loop, sink, std::move(fakeDiscovery));
    joycons->start();
    connect(JoySide::left, test::kLeftJoyCon, "L-1");
    connect(JoySide::right, test::kRightJoyCon, "R-1");
    connect(JoySide::pro, test::kProController, "P-1");
    loop.advance(kStartUpSettles);

    recognizers.install("zh-CN");
    recognizers.install("en-US");
    addControlCommands(dispatcher, sink, [this] {
      joycons->shutdown();
      quit = true;
    });
    addControllerCommands(dispatcher, *joycons);
    addSpeechCommands(dispatcher, speech);
    addTrueDepthCommands(dispatcher, truedepth);
    addDisplayCommands(dispatcher, displays, sink);
  }

  void connect(JoySide side, uint16_t product, const std::string& serial) {
    auto& pad = pads.emplace_back(loop, side);
    discovery->arrive(test::nintendo(product, serial), &pad);
  }

  void handle(const Command& command) {
    dispatcher.dispatch(command);
    if (command.text("cmd") == "ping") {
      const Json pong{{"t", "pong"}, {"id", command.id()}};
      if (sink.last() != pong) fail("ping answered with " + sink.last().dump());
    }
    loop.runPending();
  }

  // Whatever recognitions the commands started hear a partial and a final result.
  void finishRecognitions() {
    for (const auto& [lang, recognizer] : recognizers.installed) {
      for (const auto& recognition : recognizer->recognitions) {
        if (*recognition.cancelled) continue;
        recognition.partial("你好");
        recognition.final("你好 world");
      }
    }
    loop.advance(kAfterCommands);
  }

  test::ManualLoop loop;
  CheckedSink sink;
  std::list<test::VirtualJoyCon> pads;  // outlive the devices that talk to them
  test::FakeDiscovery* discovery = nullptr;
  std::unique_ptr<JoyConManager> joycons;
  test::FakeAudioInput microphone;
  test::FakeRecognizers recognizers;
  test::FakePermissions permissions;
  SpeechController speech{loop, sink, microphone, recognizers, permissions};
  InertNetwork network;
  test::FakeAdvertiser advertiser;
  TrueDepthReceiver truedepth{loop, sink, network, advertiser, [] { return std::string("Mac"); }};
  OneDisplay displays;
  Dispatcher dispatcher{sink};
  bool quit = false;
};

// The reader drops lines nested deeper than this, before parsing them.
constexpr std::size_t kReaderNestingLimit = 128;

std::size_t nesting(const Json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, nesting(item));
  return deepest + 1;
}

// The reader's parser and shortcuts (parsing valid lines in place, refusing deep ones
// unparsed) must give what a plain parse of the sanitised line by the general JSON library
// gives: no command lost, none changed.
void checkAgainstPlainParse(std::string_view line, const std::optional<Command>& command) {
  const std::string sanitised = sanitizeUtf8(line);
  if (!referenceUtf8(sanitised)) fail("sanitised line is not UTF-8");
  if (referenceUtf8(line) && sanitised != line) fail("sanitising changed a valid line");
  const Json plain = Json::parse(sanitised, nullptr, /*allow_exceptions=*/false);
  // The general library stops reading at a NUL byte and takes what stood before it; a raw NUL is
  // never valid JSON (not even inside a string, where control characters must be escaped).
  const bool hasNul = line.find('\0') != std::string_view::npos;
  const bool wanted = plain.is_object() && nesting(plain) <= kReaderNestingLimit && !hasNul;
  if (wanted != command.has_value() || (wanted && *command != Command(plain))) {
    fail(std::string("reader ") + (command ? "kept" : "dropped") + " a line a plain parse " +
         (wanted ? "keeps" : "drops"));
  }
}

std::vector<std::string> splitLines(std::string_view input, std::size_t chunk) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (std::size_t at = 0; at < input.size(); at += chunk) splitter.feed(input.substr(at, chunk));
  splitter.finish();
  return lines;
}

}  // namespace
}  // namespace quorvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quorvel;
  using namespace quorvel::fuzz;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The reader sees whatever pieces the pipe delivers: the lines must not depend on them.
  const auto lines = splitLines(input, input.size() + 1);
  if (splitLines(input, 1 + size % 7) != lines) fail("lines depend on how the input was cut");

  Bridge bridge;
  CommandParser parser;  // one for all lines, as the reader keeps it
  for (const auto& line : lines) {
    Command parsed;
    const auto command = parser.parse(line, parsed) ? std::optional(parsed) : std::nullopt;
    checkAgainstPlainParse(line, command);
    if (command) bridge.handle(*command);
    if (bridge.quit) return 0;  // the process would end here
  }
  bridge.finishRecognitions();
  return 0;
}
