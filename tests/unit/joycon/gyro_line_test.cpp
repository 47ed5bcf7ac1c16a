/*
 * Checks that the fast path for gyro events appends exactly the text the general event writer
 * produces, and nothing for a value that is not finite.
 */
#include "joycon/gyro_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "channel/event_line.h"

namespace quorvel {
namespace {

// The parent must get the very bytes the writer makes of the event, whatever the id.
TEST(GyroLine, IsByteForByteTheWritersLineOfTheEvent) {
  const struct {
    // The ids cover quotes, a control character and bytes that are not UTF-8; the numbers cover
    // negative zero and an exponent.
    const char* side;
    std::string id;
    double yaw, pitch;
  } cases[] = {
      {"R", "98:b6:e9:12:34:56", 0.0123, -0.5},
      {"L", "1a2b", 0.0, -0.0},
      {"P", "serial \"quoted\" \x01 über", 12.0, 1e-05},
      {"R", "not UTF-8 \xff", 1.5, 2.5},
  };
  for (const auto& [side, id, yaw, pitch] : cases) {
    SCOPED_TRACE(id);
    // The earlier line must survive, since the function appends to the buffer.
    std::string lines = "{\"t\":\"earlier\"}\n";
    appendGyroLine(lines, side, id, yaw, pitch);
    EXPECT_EQ(
        lines,
        "{\"t\":\"earlier\"}\n" +
            *eventLine(
                {{"t", "joy_gyro"}, {"side", side}, {"id", id}, {"yaw", yaw}, {"pitch", pitch}}));
  }
  std::string none;
  appendGyroLine(none, "R", "x", std::nan(""), 0);
  appendGyroLine(none, "R", "x", 0, std::numeric_limits<double>::infinity());
  EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace quorvel
