#include "truedepth/packet_line.h"

#include <gtest/gtest.h>

#include "channel/event_line.h"

namespace quorvel {
namespace {

// The receiver writes its own "td_pkt" lines; the parent must get the very bytes the writer
// makes of the event, key order and escapes included, whatever the text or the peer's name.
TEST(PacketLine, IsByteForByteTheWritersLineOfTheEvent) {
  const struct {
    const char* peer;
    std::string text;
  } cases[] = {
      {"127.0.0.1:5000", R"({"gaze":[0.25,-1],"face":true})"},
      {"[::1]:5000", "über 👀 \"quoted\" back\\slash\ttab\x01\x1f\x7f"},
      {"[fe80::1%eth0]:5000", std::string("nul\0inside", 10)},
      {"[fe80::1%\xff\xfe]:5000", "a scope name that is not UTF-8"},
  };
  for (const auto& [peer, text] : cases) {
    SCOPED_TRACE(peer);
    std::string lines = "{\"t\":\"earlier\"}\n";
    appendPacketLine(lines, peer, text);
    EXPECT_EQ(lines,
              "{\"t\":\"earlier\"}\n" + *eventLine({{"t", "td_pkt"}, {"ep", peer}, {"d", text}}));
  }
}

}  // namespace
}  // namespace quorvel
