/*
 * Builds the Linux implementations behind the platform interfaces from one set of options and
 * returns them together.
 */
#include "platform/linux/linux_platform.h"

#include "platform/linux/display/xrandr_displays.h"
#include "platform/linux/hid/hid_sources.h"
#include "platform/linux/network/avahi_advertiser.h"
#include "platform/linux/network/host_names.h"
#include "platform/linux/network/udp_socket.h"
#include "platform/linux/process/run_silently.h"
#include "platform/linux/speech/alsa_capture.h"
#include "platform/linux/speech/pocketsphinx_models.h"

namespace quorvel::platform {
namespace {

constexpr const char* kDefaultCaptureDevice = "default";  // ALSA's own

PocketSphinxModels::Settings speechSettings(const PlatformOptions& options) {
  // Whatever is not overridden below keeps its installed value.
  auto settings = PocketSphinxModels::installedSettings();
  settings.modelsRoot = options.speechModels;
  settings.logToStderr = options.speechLogToStderr;
  settings.checker = kOwnExecutable;
  return settings;
}

}  // namespace

PlatformServices makeLinuxServices(const PlatformOptions& options, EventLoop& mainLoop,
                                   EventLoop& receiverLoop) {
  PlatformServices services;
  services.controllers = makeHidDiscovery(mainLoop, options.virtualHidPath);
  // The default replaces only an absent device; an empty string is passed on as given.
  services.microphone = std::make_unique<AlsaCapture>(
      options.audioDevice.value_or(kDefaultCaptureDevice), options.speechLogToStderr);
  services.recognizers = std::make_unique<PocketSphinxModels>(speechSettings(options));
  services.datagrams = std::make_unique<UdpNetwork>();
  // Construction already starts Avahi's poll thread, but nothing is announced until publish is
  // called. The advertiser keeps a reference to receiverLoop, so that loop must outlive it.
  services.advertiser = std::make_unique<AvahiAdvertiser>(receiverLoop, options.serviceTxtRecord);
  services.displays = std::make_unique<XrandrDisplays>(options.displayServer);
  // Reads the names anew on each call, so a host renamed while the process runs is noticed without
  // a restart.
  services.computerName = [] { return computerName(readHostNames()); };
  return services;
}

}  // namespace quorvel::platform
