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
#include "channel/channel_events.h"
#include "channel/command_queue.h"
#include "channel/command_reader.h"
#include "channel/diagnostics_writer.h"
#include "channel/dispatcher.h"
#include "channel/stdout_writer.h"
#include "display/display_commands.h"
#include "joycon/controller_commands.h"
#include "joycon/joycon_manager.h"
#include "loop/asio_loop.h"
#include "platform/linux/linux_platform.h"
#include "speech/speech_commands.h"
#include "truedepth/truedepth_commands.h"

namespace {

using namespace quorvel;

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
  const auto level = chosenLogLevel(options, options.environmentLogLevel, &ignored);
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
  const auto parsed = parseBridgeOptions(args, processEnvironment);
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
  StdoutWriter events(StdoutWriter::Output{.writeSome = platform::writeParentOutput,
                                           .wholeWriteLimit = platform::parentOutputWholeLimit,
                                           .awaitRoom = platform::awaitParentOutputRoom},
                      platform::returnFreeMemory, platform::writeStdoutIfReady);

  AsioLoop truedepthLoop;  // "quorvel.td": the receiver's sockets, sweep and DNS-SD results
  auto services = platform::makeLinuxServices(options.platform, mainLoop, truedepthLoop);

  // The process-wide subsystems, in this order: joycons, speech, truedepth.
  JoyConManager joycons(mainLoop, events, std::move(services.controllers));
  GrantedSpeechPermissions speechPermissions;
  SpeechController speech(mainLoop, events, *services.microphone, *services.recognizers,
                          speechPermissions);
  TrueDepthReceiver truedepth(truedepthLoop, events, *services.datagrams, *services.advertiser,
                              services.computerName);
  truedepthLoop.runInThread("quorvel.td");

  if (options.ignoredControllersValue) {
    sayIgnored(kNoControllersVariable, *options.ignoredControllersValue,
               "is neither 1 nor 0 (controllers are looked for)");
  }
  if (options.probe) events.notify(Notice::probeMode);
  if (options.controllersOff) {
    diagnostics().info("joycon", "controller discovery off (QUORVEL_BRIDGE_NO_JOY=1)");
  } else {
    joycons.start();
  }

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

  // A termination signal (a service manager's stop, a client's terminate, Ctrl+C) is a quit.
  platform::TerminationSignals terminationSignals;
  std::unique_ptr<EventLoop::Handle> terminationWatch;
  if (terminationSignals.fd() >= 0) {
    terminationWatch = mainLoop.watchReadable(terminationSignals.fd(), [&] {
      if (const auto signal = terminationSignals.take()) {
        diagnostics().info("app", [&] { return "signal " + std::to_string(*signal) + ": quitting"; });
        exitProcess();
      }
    });
  }

  Dispatcher dispatcher(events, options.strict);
  addControlCommands(dispatcher, events, exitProcess);
  // Each subsystem adds its rows here.
  addControllerCommands(dispatcher, joycons);
  addSpeechCommands(dispatcher, speech);
  addTrueDepthCommands(dispatcher, truedepth);
  addDisplayCommands(dispatcher, *services.displays, events);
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

  events.emit(readyEvent(kBridgeVersion, platform::processId()));
  mainLoop.run();
  exitProcess();
}
