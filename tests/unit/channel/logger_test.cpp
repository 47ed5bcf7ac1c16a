// The bound logger: its subsystem on every line, a device's name in front of that device's
// text, and no text built for a level that is off.
#include "channel/logger.h"

#include <gtest/gtest.h>

#include "support/recording_diagnostics.h"

namespace quorvel {
namespace {

TEST(LoggerTest, NamesItsSubsystemAndItsDevice) {
  test::RecordingDiagnostics recorder;
  const Logger controllers("joycon");
  const Logger pad = controllers.about("Joy-Con (R) SIM-R");
  const std::string ms = "31";
  controllers.info("controller discovery started");
  pad.debug([&] { return "reply after " + ms + " ms"; });
  pad.warning("only simple reports for 3 s");
  const Logger copy = pad;  // a copy names the same device
  copy.error([] { return "gone"; });

  const auto& lines = recorder.lines();
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& line : lines) EXPECT_EQ(line.subsystem, "joycon");
  EXPECT_EQ(lines[0].text, "controller discovery started");
  EXPECT_EQ(lines[1].text, "Joy-Con (R) SIM-R: reply after 31 ms");
  EXPECT_EQ(lines[1].level, LogLevel::debug);
  EXPECT_EQ(lines[2].text, "Joy-Con (R) SIM-R: only simple reports for 3 s");
  EXPECT_EQ(lines[2].level, LogLevel::warning);
  EXPECT_EQ(lines[3].text, "Joy-Con (R) SIM-R: gone");
  EXPECT_EQ(lines[3].level, LogLevel::error);
}

TEST(LoggerTest, BuildsNoTextForALevelThatIsOff) {
  test::RecordingDiagnostics recorder(LogLevel::warning);
  const Logger pad = Logger("joycon").about("pad");
  int built = 0;
  pad.info([&] {
    ++built;
    return std::string("resting");
  });
  pad.warning([&] {
    ++built;
    return std::string("no input report since its USB handshake");
  });
  EXPECT_EQ(built, 1);
  ASSERT_EQ(recorder.lines().size(), 1u);
  EXPECT_EQ(recorder.lines()[0].text, "pad: no input report since its USB handshake");
}

}  // namespace
}  // namespace quorvel
