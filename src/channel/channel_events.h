#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "channel/event_sink.h"

namespace quorvel {

// The channel's own events, one builder per type: each writes the keys its row of
// docs/schema/event.schema.json lists, and no other code spells them. ("log" is
// logEvent's, beside the catalogue of notices.)

// {"t":"ready","version","pid"}: the first line, once the bridge takes commands.
Json readyEvent(std::string_view version, int64_t pid);
// {"t":"warning","cmd","msg"}: strict mode's note about a command.
Json warningEvent(std::string_view cmd, std::string_view message);
// {"t":"pong","id"}
Json pongEvent(int64_t id);
// {"t":"error","id","msg","code"}: a command the bridge could not run, as its notice says it.
Json errorEvent(int64_t id, Notice notice, NoticeFields fields = {});

}  // namespace quorvel
