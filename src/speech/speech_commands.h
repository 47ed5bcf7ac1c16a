#pragma once

#include "channel/dispatcher.h"
#include "speech/speech_controller.h"

namespace quorvel {

// "asr_start" {"lang" = "zh-CN", "target" = "chat"} and "asr_stop"; neither writes a reply.
void addSpeechCommands(Dispatcher& dispatcher, SpeechController& speech);

}  // namespace quorvel
