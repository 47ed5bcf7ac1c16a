#include "channel/notices.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quorvel {
namespace {

constexpr std::array<NoticeEntry, 18> kCatalogue{{
    {Notice::probeMode, "log", "probe_mode", "probe 模式：按手柄按键看输出，Ctrl+C 退出",
     "probe mode: press the controller's buttons to see the output, Ctrl+C quits"},
    {Notice::hidDiscoveryFailed, "log", "hid_discovery_failed", "IOHIDManagerOpen 失败: {status}",
     "controller discovery could not start: {status}"},
    {Notice::unknownNintendoDevice, "log", "unknown_nintendo_device",
     "忽略未知任天堂设备 pid=0x{pid} {name}", "ignoring an unknown Nintendo device pid=0x{pid} {name}"},
    {Notice::controllerOpenFailed, "log", "controller_open_failed", "打开 {name} 失败: {status}",
     "opening {name} failed: {status}"},
    {Notice::controllerAccessDenied, "log", "controller_access_denied",
     "没有权限打开 {name}：缺少 udev 规则。请按 README 的 “Access: the udev rule” "
     "一节安装规则并重新加载 udev 规则，然后重新连接手柄",
     "no permission to open {name}: the udev rule is missing. Install it as README's section "
     "\"Access: the udev rule\" says, reload the udev rules, then reconnect the controller"},
    {Notice::kernelDriverConflict, "log", "kernel_driver_conflict",
     "内核驱动 hid-nintendo 也在控制 {name}，两者同时发送命令会让手柄行为错乱。请按 README 的 "
     "“The kernel's own driver” 一节卸载或屏蔽该驱动",
     "the kernel driver hid-nintendo also controls {name}, and both sending commands makes the "
     "controller misbehave. Unload or blacklist the driver as README's section \"The kernel's "
     "own driver\" says"},
    {Notice::controllerSilent, "log", "controller_silent",
     "{name} 连接后一直没有发来输入报告，无法使用。请拔下后重新连接手柄",
     "{name} has sent no input report since it was connected and cannot be used. Unplug and "
     "reconnect the controller"},
    {Notice::controllerSimpleMode, "log", "controller_simple_mode",
     "{name} 一直停在简易报告模式，不发按键和摇杆。请拔下后重新连接手柄",
     "{name} stays in its simple report mode and sends no buttons or sticks. Unplug and "
     "reconnect the controller"},
    {Notice::virtualSocketInUse, "log", "vhid_socket_in_use",
     "虚拟 HID 套接字 {path} 不可用: 已有进程在该路径上监听",
     "the virtual HID socket {path} is unavailable: a process already listens at this path"},
    {Notice::virtualPathTaken, "log", "vhid_path_taken",
     "虚拟 HID 套接字 {path} 不可用: 该路径已有其他文件",
     "the virtual HID socket {path} is unavailable: another file is already at this path"},
    {Notice::virtualSocketUnavailable, "log", "vhid_socket_unavailable",
     "虚拟 HID 套接字 {path} 不可用: {reason}",
     "the virtual HID socket {path} is unavailable: {reason}"},
    {Notice::virtualDescriptionTooLong, "log", "vhid_description_too_long",
     "虚拟 HID 设备的描述有 {size} 字节，超过上限 {limit} 字节，连接已关闭",
     "a virtual HID device's description has {size} bytes, more than the {limit} allowed; its "
     "connection was closed"},
    {Notice::udpPortFallback, "log", "udp_port_taken",
     "原深感：端口 {port} 开不了（{error}），换随机端口",
     "TrueDepth: port {port} cannot be opened ({error}), taking a random port"},
    {Notice::advertisingUnavailable, "log", "dnssd_unavailable",
     "原深感：无法广播服务（{reason}），手机需要手动填写地址和端口",
     "TrueDepth: cannot advertise the service ({reason}), the phone needs the address and port "
     "typed in"},
    {Notice::datagramsDropped, "log", "datagrams_dropped",
     "原深感：事件输出跟不上，丢了 {count} 个数据包",
     "TrueDepth: the event output could not keep up, {count} datagrams were lost"},
    {Notice::unknownCommand, "error", "unknown_command", "未知命令 {cmd}", "unknown command {cmd}"},
    {Notice::listenerUnavailable, "td_listen", "listener_unavailable", "开监听失败：{error}",
     "cannot open the listener: {error}"},
    {Notice::udpPortTaken, "td_listen", "udp_port_taken", "{error}", "{error}"},
}};

// The table is in the order of the enumeration, so an entry is found by its value.
constexpr bool inOrder() {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (static_cast<std::size_t>(kCatalogue[i].notice) != i) return false;
  }
  return true;
}
static_assert(inOrder() && kCatalogue.size() == static_cast<std::size_t>(Notice::udpPortTaken) + 1);

// A text cut at its braces: literal, field, literal, field, ..., literal (the first and the last
// literal may be empty).
struct Pieces {
  std::vector<std::string_view> literals;
  std::vector<std::string_view> fields;
};

Pieces piecesOf(std::string_view text) {
  Pieces pieces;
  std::size_t at = 0;
  for (auto open = text.find('{'); open != std::string_view::npos; open = text.find('{', at)) {
    const auto close = text.find('}', open);
    if (close == std::string_view::npos) break;
    pieces.literals.push_back(text.substr(at, open - at));
    pieces.fields.push_back(text.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  pieces.literals.push_back(text.substr(at));
  return pieces;
}

template <typename Fields>
std::string filled(std::string_view text, const Fields& fields) {
  const Pieces pieces = piecesOf(text);
  std::string out(pieces.literals.front());
  for (std::size_t i = 0; i < pieces.fields.size(); ++i) {
    const auto name = pieces.fields[i];
    const auto given = std::find_if(fields.begin(), fields.end(),
                                     [&](const NoticeField& field) { return field.name == name; });
    if (given != fields.end()) {
      out += given->value;
    } else {
      out.append("{").append(name).append("}");
    }
    out += pieces.literals[i + 1];
  }
  return out;
}

// The fields of `text` read against the shape of `pattern`: each field runs to the first place
// where the literal after it follows, the last one to the end, which must close with the last
// literal.
std::optional<std::vector<NoticeField>> fieldsOf(std::string_view pattern, std::string_view text) {
  const Pieces pieces = piecesOf(pattern);
  if (!text.starts_with(pieces.literals.front())) return std::nullopt;
  std::vector<NoticeField> fields;
  std::size_t at = pieces.literals.front().size();
  for (std::size_t i = 0; i < pieces.fields.size(); ++i) {
    const auto next = pieces.literals[i + 1];
    const bool last = i + 1 == pieces.fields.size();
    std::size_t end = 0;
    if (last) {
      if (!text.ends_with(next) || text.size() < at + next.size()) return std::nullopt;
      end = text.size() - next.size();
    } else {
      end = text.find(next, at);
      if (end == std::string_view::npos) return std::nullopt;
    }
    fields.push_back({pieces.fields[i], std::string(text.substr(at, end - at))});
    at = end + next.size();
  }
  if (at != text.size()) return std::nullopt;
  return fields;
}

}  // namespace

std::span<const NoticeEntry> noticeCatalogue() { return kCatalogue; }

const NoticeEntry& noticeEntry(Notice notice) {
  return kCatalogue[static_cast<std::size_t>(notice)];
}

std::string noticeText(Notice notice, NoticeFields fields) {
  return filled(noticeEntry(notice).text, fields);
}

nlohmann::json logEvent(Notice notice, NoticeFields fields) {
  const auto& entry = noticeEntry(notice);
  return {{"t", "log"}, {"msg", filled(entry.text, fields)}, {"code", entry.code}};
}

std::optional<std::string> englishOf(std::string_view event, std::string_view code,
                                     std::string_view text) {
  for (const auto& entry : kCatalogue) {
    if (entry.event != event || entry.code != code) continue;
    const auto fields = fieldsOf(entry.text, text);
    if (!fields) return std::nullopt;
    return filled(entry.english, *fields);
  }
  return std::nullopt;
}

}  // namespace quorvel
