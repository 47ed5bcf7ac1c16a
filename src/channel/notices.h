#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Every text the bridge writes for a person to read, in one table: the event it rides on, its
// stable code (what a program matches), the text as the bridge writes it and the same in
// English (for docs/protocol.md and the monitor). A text names its variable parts in braces,
// "打开 {name} 失败: {status}"; the code is lower-case words joined by "_".
namespace quorvel {

// In the order of the catalogue's table; udpPortTaken stays last.
enum class Notice : uint8_t {
  probeMode,
  hidDiscoveryFailed,
  unknownNintendoDevice,
  controllerOpenFailed,
  controllerAccessDenied,
  kernelDriverConflict,
  controllerSilent,
  controllerSimpleMode,
  virtualSocketInUse,
  virtualPathTaken,
  virtualSocketUnavailable,
  virtualDescriptionTooLong,
  udpPortFallback,
  advertisingUnavailable,
  datagramsDropped,
  unknownCommand,
  listenerUnavailable,
  udpPortTaken,
};

struct NoticeEntry {
  Notice notice;
  std::string_view event;  // "log", "error" or "td_listen"
  std::string_view code;
  std::string_view text;  // as written, in Chinese
  std::string_view english;
};

// One variable part of a notice, by the name it has in braces.
struct NoticeField {
  std::string_view name;
  std::string value;
};
using NoticeFields = std::initializer_list<NoticeField>;

std::span<const NoticeEntry> noticeCatalogue();
const NoticeEntry& noticeEntry(Notice notice);

// The notice's text with its fields filled in (a field not given stays as written).
std::string noticeText(Notice notice, NoticeFields fields = {});

// {"t":"log","msg":text,"code":code} for a notice that rides on "log".
nlohmann::json logEvent(Notice notice, NoticeFields fields = {});

// The English of a notice as the bridge wrote it: the entry of that event and code, with the
// fields read back out of `text`. None when no entry has that event and code, or `text` does not
// have that entry's shape (a newer bridge's notice, say).
std::optional<std::string> englishOf(std::string_view event, std::string_view code,
                                     std::string_view text);

}  // namespace quorvel
