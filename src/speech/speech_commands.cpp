/*
 * Connects the two speech commands to the controller, filling in defaults for fields a command
 * leaves out. The handlers hold the controller by reference, so it must outlive them.
 */
#include "speech/speech_commands.h"

namespace quorvel {

namespace {

constexpr const char* kDefaultLanguage = "zh-CN";
constexpr const char* kDefaultTarget = "chat";

}  // namespace

void addSpeechCommands(Dispatcher& dispatcher, SpeechController& speech) {
  dispatcher.add("asr_start", [&speech](const Command& command) {
    speech.start(command.string("lang", kDefaultLanguage),
                 command.string("target", kDefaultTarget));
  });
  dispatcher.add("asr_stop", [&speech](const Command&) { speech.stop(); });
}

}  // namespace quorvel
