/*
 * Builds each text from a peer and a number alone, so the receiving end can rebuild and compare
 * it.
 */
#include "soak/soak_texts.h"

#include <nlohmann/json.hpp>

namespace quorvel::soak {

std::string datagramText(int peer, uint64_t number) {
  const std::string p = std::to_string(peer), n = std::to_string(number);
  // Peer 3, number 12 gives the gaze [0.12,-0.3,1.5].
  return R"({"peer":)" + p + R"(,"n":)" + n + R"(,"gaze":[0.)" + n + ",-0." + p +
         R"(,1.5],"face":"注视 ✓"})";
}

std::optional<DatagramId> parseDatagramText(const std::string& text) {
  // Without exceptions a failed parse gives a discarded value, which is not an object.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto peer = value.find("peer"), number = value.find("n");
  if (peer == value.end() || number == value.end() || !peer->is_number_integer() ||
      !number->is_number_unsigned())
    return std::nullopt;
  const DatagramId id{peer->get<int>(), number->get<uint64_t>()};
  // Rebuilding catches changes in gaze, face or spacing too.
  if (text != datagramText(id.peer, id.number)) return std::nullopt;
  return id;
}

std::string replyText(int peer, uint64_t number) {
  return "回复 " + std::to_string(peer) + "/" + std::to_string(number);
}

}  // namespace quorvel::soak
