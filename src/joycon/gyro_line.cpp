#include "joycon/gyro_line.h"

#include <cmath>

#include "channel/event_line.h"
#include "channel/utf8.h"
#include "joycon/controller_events.h"

namespace quorvel {

// The keys in the writer's (alphabetical) order. An id that is not UTF-8 (a serial number may
// hold any byte) is left to the writer, which replaces its bad bytes.
void appendGyroLine(std::string& lines, std::string_view side, std::string_view id, double yaw,
                    double pitch) {
  if (!std::isfinite(yaw) || !std::isfinite(pitch)) return;  // no line, as the writer does
  if (!isValidUtf8(id)) {
    lines += *eventLine(joyGyroEvent(side, id, yaw, pitch));
    return;
  }
  lines += R"({"id":)";
  appendJsonString(lines, id);
  lines += R"(,"pitch":)";
  appendJsonNumber(lines, pitch);
  lines += R"(,"side":)";
  appendJsonString(lines, side);
  lines += R"(,"t":"joy_gyro","yaw":)";
  appendJsonNumber(lines, yaw);
  lines += "}\n";
}

}  // namespace quorvel
