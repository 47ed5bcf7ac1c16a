#pragma once

#include <functional>
#include <memory>
#include <string>

#include "display/display_query.h"
#include "hid/hid.h"
#include "speech/audio_input.h"
#include "speech/speech_recognizer.h"
#include "truedepth/datagram_socket.h"
#include "truedepth/service_advertiser.h"

namespace quorvel {

// Every service a platform lends the subsystems, as one platform's factory builds them; the
// entry point hands each to its subsystem and keeps the rest alive for as long as they run.
struct PlatformServices {
  std::unique_ptr<HidDiscovery> controllers;  // reports on the main loop
  std::unique_ptr<AudioInput> microphone;
  std::unique_ptr<SpeechRecognizers> recognizers;
  std::unique_ptr<DatagramNetwork> datagrams;
  std::unique_ptr<ServiceAdvertiser> advertiser;  // reports on the receiver's loop
  std::unique_ptr<DisplayQuery> displays;
  std::function<std::string()> computerName;  // the name to advertise under by default
};

}  // namespace quorvel
