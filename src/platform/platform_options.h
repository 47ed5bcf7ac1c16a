#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What the bridge's environment asks of the platform's services. The entry point reads it once
// (app/bridge_options.cpp); a platform's factory builds its services from it and reads nothing
// itself.
struct PlatformOptions {
  // Also listen for simulated controllers on a Unix-domain socket here (QUORVEL_BRIDGE_VHID).
  std::optional<std::string> virtualHidPath;
  // The capture device to open, else the platform's default (QUORVEL_BRIDGE_AUDIO_DEVICE).
  std::optional<std::string> audioDevice;
  // Holds a speech model folder per language beyond the built-in English
  // (QUORVEL_BRIDGE_SPEECH_MODELS).
  std::optional<std::filesystem::path> speechModels;
  // The speech engines' own messages go to standard error (QUORVEL_BRIDGE_SPEECH_LOG=1).
  bool speechLogToStderr = false;
  // The display server to ask about displays; none means there is none (DISPLAY).
  std::optional<std::string> displayServer;
  // The DNS-SD service's TXT record ("key=value" strings), so a phone can tell which bridge it
  // found before it sends anything.
  std::vector<std::string> serviceTxtRecord;
};

}  // namespace quorvel
