#include "channel/channel_events.h"

namespace quorvel {

Json readyEvent(std::string_view version, int64_t pid) {
  return {{"t", "ready"}, {"version", version}, {"pid", pid}};
}

Json warningEvent(std::string_view cmd, std::string_view message) {
  return {{"t", "warning"}, {"cmd", cmd}, {"msg", message}};
}

Json pongEvent(int64_t id) {
  // Built key by key: an initializer list costs twice as much, and pings come in floods.
  Json pong = Json::object();
  pong["t"] = "pong";
  pong["id"] = id;
  return pong;
}

Json errorEvent(int64_t id, Notice notice, NoticeFields fields) {
  return {{"t", "error"},
          {"id", id},
          {"msg", noticeText(notice, fields)},
          {"code", noticeEntry(notice).code}};
}

}  // namespace quorvel
