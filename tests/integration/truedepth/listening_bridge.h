#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/bridge_process.h"

namespace quorvel::test {

// A fixture whose bridge's receiver listens on a port of its own choosing on loopback. No Avahi
// daemon is reachable, so it listens without advertising; controllers are off.
class ListeningBridgeTest : public testing::Test {
 protected:
  explicit ListeningBridgeTest(const std::string& name) : bridge(options()) {
    EXPECT_TRUE(bridge.waitFor("ready"));
    bridge.send({{"cmd", "td_start"}, {"port", 0}, {"name", name}});
    const auto listen = bridge.waitFor("td_listen");
    EXPECT_TRUE(listen && (*listen)["ok"] == true);
    port = listen ? (*listen)["port"].get<uint16_t>() : 0;
  }

  BridgeProcess bridge;
  uint16_t port = 0;

 private:
  static BridgeProcess::Options options() {
    BridgeProcess::Options options;
    options.env = {{"QUORVEL_BRIDGE_NO_JOY", "1"},
                   {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    return options;
  }
};

}  // namespace quorvel::test
