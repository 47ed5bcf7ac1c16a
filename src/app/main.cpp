// The bridge's entry point: builds the Linux services, hands them to the subsystems, starts
// the command reader and gives the main thread to the main loop.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "app/bridge_options.h"
#include "app/help_text.h"
#include "app/version.h"
#include "channel/command_queue.h"
#include "channel/command_reader.h"
#include "channel/diagnostics_writer.h"
#include "channel/dispatcher.h"
#include "channel/stdout_writer.h"
#include "display/display_commands.h"
#include "joycon/controller_commands.h"
#include "joycon/joycon_manager.h"
#include "loop/asio_loop.h"
#include "platform/linux/display/xrandr_displays.h"
#include "platform/linux/hid/hid_sources.h"
#include "platform/linux/network/avahi_advertiser.h"
#include "platform/linux/network/host_names.h"
#include "platform/linux/network/udp_socket.h"
#include "platform/linux/process/process.h"
#include "platform/linux/process/run_silently.h"
#include "platform/linux/speech/alsa_capture.h"
#include "platform/linux/speech/model_check.h"
#include "platform/linux/speech/pocketsphinx_models.h"
#include "speech/speech_commands.h"
#include "truedepth/truedepth_commands.h"

namespace {

using namespace quorvel;

constexpr const char* kProbeNotice = "probe 模式：按手柄按键看输出，Ctrl+C 退出";
constexpr const char* kProbeCode = "probe_mode";
// Queued lines get this long in all to reach the parent before we exit anyway while datagrams
// are among them.
constexpr std::chrono::milliseconds kExitFlushLimit{1000};
// The other lines (answers, controller and speech events) are written on at the exit until the
// parent has taken nothing for this long: a parent that reads slowly, or is itself starved of
// the processor for a moment, still gets every answer; one that stopped reading holds the exit
// up no longer.
constexpr std::chrono::milliseconds kExitStallLimit{5000};
// Out of that second, the receiver's loop gets this long to close its socket.
constexpr std::chrono::milliseconds kReceiverHaltLimit{100};
// Diagnostics are worth less than events: a stderr nobody reads holds the exit up this long.
constexpr std::chrono::milliseconds kDiagnosticsFlushLimit{200};
constexpr int kUsageStatus = 2;  // a wrong command line, as GNU programs say it
constexpr const char* kProgramName = "quorvel-bridge";
constexpr const char* kLogLevelVariable = "QUORVEL_BRIDGE_LOG";
constexpr const char* kNoJoyVariable = "QUORVEL_BRIDGE_NO_JOY";

[[noreturn]] void refuseCommandLine(const std::string& problem) {
  platform::writeStderr(std::string(kProgramName) + ": " + problem + "\n" +
                        std::string(usageLine()) + "Try '" + kProgramName +
                        " --help' for more information.\n");
  platform::exitNow(kUsageStatus);
}

// An environment value the bridge cannot use: said once on stderr, whatever the diagnostics.
void sayIgnored(const char* variable, const std::string& value, const char* why) {
  platform::writeStderr(std::string(kProgramName) + ": " + variable + "='" + value + "' " + why +
                        "; ignored\n");
}

// The writer of diagnostics lines on stderr, installed for the whole process; none when off.
std::unique_ptr<DiagnosticsWriter> startDiagnostics(const BridgeOptions& options) {
  std::optional<std::string> ignored;
  const auto level = chosenLogLevel(options, platform::environment(kLogLevelVariable), &ignored);
  if (ignored)
    sayIgnored(kLogLevelVariable, *ignored, "is no level (error, warning, info or debug)");
  if (!level) return nullptr;
  auto writer = std::make_unique<DiagnosticsWriter>(*level, platform::writeStderr);
  installDiagnostics(writer.get());
  return writer;
}

}  // namespace

int main(int argc, char** argv) {
  platform::openMissingStandardDescriptors();
  platform::pinMallocThresholds();
  // A child started only to try loading a speech model: nothing else of the bridge runs.
  if (const auto checked = platform::runModelCheckIfAsked(argc, argv)) return *checked;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = parseBridgeOptions(args);
  const auto* chosen = std::get_if<BridgeOptions>(&parsed);
  if (chosen == nullptr) refuseCommandLine(*std::get_if<std::string>(&parsed));
  const BridgeOptions& options = *chosen;
  if (options.help) {
    platform::writeStdout(helpText(platform::executablePath()));
    return 0;
  }
  if (options.version) {
    platform::writeStdout(std::string(kBridgeName) + " " + kBridgeVersion + "\n");
    return 0;
  }
  platform::ignoreBrokenPipe();
  const auto diagnosticsWriter = startDiagnostics(options);
  diagnostics().info("app", options.strict ? "starting in strict mode" : "starting");

  AsioLoop mainLoop;
  StdoutWriter events(platform::writeStdout, platform::returnFreeMemory,
                      platform::writeStdoutIfReady);
  events.setNoticeCodes(options.strict);

  // The process-wide subsystems, in this order: joycons, speech, truedepth.
  JoyConManager joycons(mainLoop, events, platform::makeHidDiscovery(mainLoop, events));
  auto speechSettings = platform::PocketSphinxModels::settingsFromEnvironment();
  speechSettings.checker = platform::kOwnExecutable;
  platform::AlsaCapture microphone(platform::AlsaCapture::deviceFromEnvironment(),
                                   speechSettings.logToStderr);
  platform::PocketSphinxModels recognizers(speechSettings);
  GrantedSpeechPermissions speechPermissions;
  SpeechController speech(mainLoop, events, microphone, recognizers, speechPermissions);
  AsioLoop truedepthLoop;  // "quorvel.td": the receiver's sockets, sweep and DNS-SD results
  platform::UdpNetwork datagrams;
  // A phone can tell which bridge it found before it sends anything.
  platform::AvahiAdvertiser advertiser(truedepthLoop, {std::string("version=") + kBridgeVersion});
  TrueDepthReceiver truedepth(truedepthLoop, events, datagrams, advertiser,
                              [] { return computerName(platform::readHostNames()); });
  truedepthLoop.runInThread("quorvel.td");
  platform::XrandrDisplays displays;

  std::optional<std::string> ignoredNoJoy;
  const bool noJoy = controllersOff(platform::environment(kNoJoyVariable), &ignoredNoJoy);
  if (ignoredNoJoy) {
    sayIgnored(kNoJoyVariable, *ignoredNoJoy, "is neither 1 nor 0 (controllers are looked for)");
  }
  if (options.probe) events.logMsg(kProbeNotice, kProbeCode);
  if (noJoy) diagnostics().info("joycon", "controller discovery off (QUORVEL_BRIDGE_NO_JOY=1)");
  if (!noJoy) joycons.start();

  // No datagram after the quit reaches the parent, and none arriving meanwhile holds the exit
  // up: the receiver stops first (the controllers' input stops with the main loop, which runs
  // this), then what was queued before goes out.
  const auto exitProcess = [&] {
    const auto deadline = std::chrono::steady_clock::now() + kExitFlushLimit;
    truedepth.halt(kReceiverHaltLimit);
    joycons.shutdown();
    events.close(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
            deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{})),
        kExitStallLimit);
    if (diagnosticsWriter) {
      diagnostics().info("app", "exiting");
      diagnosticsWriter->flush(kDiagnosticsFlushLimit);
    }
    platform::exitNow(0);
  };

  Dispatcher dispatcher(events, options.strict);
  addControlCommands(dispatcher, events, exitProcess);
  // Each subsystem adds its rows here.
  addControllerCommands(dispatcher, joycons);
  addSpeechCommands(dispatcher, speech);
  addTrueDepthCommands(dispatcher, truedepth);
  addDisplayCommands(dispatcher, displays, events);
  truedepth.warnInto(dispatcher);

  // A batch's replies go to the writer together: one hand-off instead of one per reply.
  CommandQueue commands(mainLoop, [&](std::span<const Command> batch) {
    events.gathered([&] {
      for (const auto& command : batch) dispatcher.dispatch(command);
    });
  });
  startCommandReader(
      platform::readStdin, [&commands](Command& command) { commands.push(command); },
      [&] { mainLoop.post(exitProcess); });

  events.emit({{"t", "ready"}, {"version", kBridgeVersion}, {"pid", platform::processId()}});
  mainLoop.run();
  exitProcess();
}
