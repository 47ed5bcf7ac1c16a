#pragma once

#include <string_view>

#include "channel/event_sink.h"

namespace quorvel {

// The "asr" events, one builder per state: each writes the keys its row of
// docs/schema/event.schema.json lists, and no other code spells them.

// {"t":"asr","state":"listening","target","onDevice"}
Json asrListeningEvent(std::string_view target, bool onDevice);
// {"t":"asr","state":"partial","target","text"}
Json asrPartialEvent(std::string_view target, std::string_view text);
// {"t":"asr","state":"final","target","text"}
Json asrFinalEvent(std::string_view target, std::string_view text);
// {"t":"asr","state":"error","target","error"}
Json asrErrorEvent(std::string_view target, std::string_view error);

}  // namespace quorvel
