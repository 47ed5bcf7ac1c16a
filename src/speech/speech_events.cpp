#include "speech/speech_events.h"

namespace quorvel {
namespace {

// Every state has one key of its own beside the three all share.
Json asrEvent(const char* state, std::string_view target, const char* key, Json value) {
  return {{"t", "asr"}, {"state", state}, {"target", target}, {key, std::move(value)}};
}

}  // namespace

Json asrListeningEvent(std::string_view target, bool onDevice) {
  return asrEvent("listening", target, "onDevice", onDevice);
}

Json asrPartialEvent(std::string_view target, std::string_view text) {
  return asrEvent("partial", target, "text", text);
}

Json asrFinalEvent(std::string_view target, std::string_view text) {
  return asrEvent("final", target, "text", text);
}

Json asrErrorEvent(std::string_view target, std::string_view error) {
  return asrEvent("error", target, "error", error);
}

}  // namespace quorvel
