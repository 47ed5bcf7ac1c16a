/*
 * Folds the bridge's JSON lines into the state the monitor shows. readLine records the raw line,
 * then apply picks by "t" the method that updates the controllers, the receiver, the speech or the
 * display. State and gyro events for a controller not yet announced by "joy_conn" are dropped. The
 * caller passes in `now`, in seconds, and must take it from one steady clock, since rates, peer
 * ages and the locate time all compare against it.
 */
#include "monitor_model.h"

#include <algorithm>
#include <cmath>

#include "channel/notices.h"
#include "monitor_commands.h"

namespace quorvel::monitor {
namespace {

using nlohmann::json;

// The type is checked first because get throws on a mismatch; a missing or mistyped field reads as
// empty. numberOf and flagOf work the same way with their own defaults.
std::string textOf(const json& event, const char* key) {
  const auto found = event.find(key);
  return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}

double numberOf(const json& event, const char* key, double fallback = 0) {
  const auto found = event.find(key);
  return found != event.end() && found->is_number() ? found->get<double>() : fallback;
}

bool flagOf(const json& event, const char* key) {
  const auto found = event.find(key);
  return found != event.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

// Old samples go out as new ones come in, which bounds the window. Times must not decrease,
// because dropBefore stops at the first sample that is new enough.
void RateWindow::add(double now, double value) {
  dropBefore(now - kSpan);
  samples_.emplace_back(now, value);
}

// Samples that have aged out since the last add are skipped here, so the rate falls to 0 when
// events stop. The sum is divided by the whole span: were it 2 s, values 3, 4 and 5 would give 6
// per second.
double RateWindow::perSecond(double now) const {
  double sum = 0;
  for (const auto& [time, value] : samples_)
    if (time > now - kSpan) sum += value;
  return sum / kSpan;
}

void RateWindow::dropBefore(double time) {
  while (!samples_.empty() && samples_.front().first <= time) samples_.pop_front();
}

void GyroPointer::recentre() {
  x_ = y_ = 0;
  trail_.clear();
}

// Adds an angle step in degrees. Clamping the angles, not just the cell, means that turning back
// from an edge moves the pointer at once. Pitch is subtracted, so a positive one lowers the row
// number.
void GyroPointer::move(double yaw, double pitch) {
  const CursorCell before = cell();
  constexpr int kHalfColumns = kColumns / 2;  // cells either side of the centre
  constexpr int kHalfRows = kRows / 2;
  const double xLimit = kHalfColumns * kDegreesPerColumn;
  const double yLimit = kHalfRows * kDegreesPerRow;
  x_ = std::clamp(x_ + yaw, -xLimit, xLimit);
  y_ = std::clamp(y_ - pitch, -yLimit, yLimit);
  // Steps smaller than a cell add up in x_ and y_; the trail gains the cell just left only when
  // the cell changes.
  if (cell() == before) return;
  trail_.push_back(before);
  if (trail_.size() > kTrailLength) trail_.pop_front();
}

CursorCell GyroPointer::cell() const {
  // Rounding keeps the centre cell as wide as its neighbours: 0.4 columns off stays in the centre
  // and 0.6 moves one on. A plain cast would cut both to 0.
  return {kColumns / 2 + static_cast<int>(std::lround(x_ / kDegreesPerColumn)),
          kRows / 2 + static_cast<int>(std::lround(y_ / kDegreesPerRow))};
}

void MonitorModel::readLine(const std::string& line, double now) {
  // With exceptions off, bad JSON gives a value that is not an object: the line is still kept raw
  // but changes nothing else.
  const json event = json::parse(line, nullptr, false);
  const bool isObject = event.is_object();
  keepRaw(false, line, isObject && textOf(event, "t") == "joy_gyro");
  if (isObject) apply(event, now);
}

void MonitorModel::wrote(const std::string& line) { keepRaw(true, line, false); }

void MonitorModel::keepRaw(bool sent, const std::string& line, bool gyro) {
  const auto keep = [&](std::deque<RawLine>& lines) {
    lines.push_back({sent, line});
    if (lines.size() > kRawLines) lines.pop_front();
  };
  keep(raw_);
  // Gyro lines would soon push the others out of raw_, so a second log of the same length goes
  // without them.
  if (!gyro) keep(rawWithoutGyro_);
}

void MonitorModel::locating(double now) {
  for (auto& view : controllers_) {
    // No event handled in apply sets the lights, so the model records here what they return to;
    // locatingUntil marks how long they flash.
    view.lights = commands::startUpLights(view.side);
    view.locatingUntil = now + commands::kLocateSeconds;
  }
}

void MonitorModel::age(double now) {
  // A peer heard again after this starts as a new entry, with its count begun afresh.
  std::erase_if(receiver.peers,
                [now](const PeerView& peer) { return now - peer.lastSeen > kPeerForgetAfter; });
}

// The pointer is for use at once: a "joy_conn" event adds to or erases from controllers_ and can
// leave it dangling.
ControllerView* MonitorModel::find(const std::string& id) {
  const auto found = std::find_if(controllers_.begin(), controllers_.end(),
                                  [&](const ControllerView& view) { return view.id == id; });
  return found == controllers_.end() ? nullptr : &*found;
}

// The controllers a command for `side` acts on; an empty side means all. With "L" and "P"
// connected, "L" gives the left one alone, while "R" matches none and falls back to "P".
std::vector<ControllerView*> MonitorModel::reached(const std::string& side) {
  std::vector<ControllerView*> ofSide;
  std::vector<ControllerView*> pro;
  for (auto& view : controllers_) {
    if (side.empty() || view.side == side) ofSide.push_back(&view);
    if (view.side == "P") pro.push_back(&view);
  }
  return ofSide.empty() ? pro : ofSide;
}

void MonitorModel::apply(const json& event, double now) {
  const std::string type = textOf(event, "t");
  if (type == "ready") {
    version = textOf(event, "version");
    if (event.contains("pid") && event["pid"].is_number_integer()) bridgePid = event["pid"];
  } else if (type == "joy_conn") {
    applyConnection(event);
  } else if (type == "joy") {
    applyState(event);
  } else if (type == "joy_motion") {
    if (auto* view = find(textOf(event, "id"))) view->resting = flagOf(event, "resting");
  } else if (type == "joy_gyro") {
    applyGyro(event, now);
  } else if (type == "td_listen" || type == "td_service") {
    applyListen(event);
  } else if (type == "td_pkt") {
    applyPacket(event, now);
  } else if (type == "asr") {
    applySpeech(event);
  } else if (type == "display_mm") {
    applyDisplay(event);
  } else if (type == "log" || type == "error") {
    lastNotice = readableNotice(event, type, "msg");
  }
}

// A notice's text under `key`, in English from the catalogue unless Chinese is wanted (or the
// notice is not one the catalogue knows: then as written).
std::string MonitorModel::readableNotice(const json& event, std::string_view type,
                                         const char* key) const {
  std::string text = textOf(event, key);
  if (chineseNotices) return text;
  return englishOf(type, textOf(event, "code"), text).value_or(text);
}

void MonitorModel::applyConnection(const json& event) {
  const std::string id = textOf(event, "id");
  const auto connected = event.find("connected");
  // Without a boolean "connected" the event is ignored, so that it is not taken for a
  // disconnection.
  if (connected == event.end() || !connected->is_boolean()) return;
  if (!connected->get<bool>()) {
    std::erase_if(controllers_, [&](const ControllerView& view) { return view.id == id; });
    return;
  }
  if (find(id) != nullptr) return;  // "joy_list" repeats what is known
  ControllerView view;
  view.side = textOf(event, "side");
  view.id = id;
  view.name = textOf(event, "name");
  controllers_.push_back(std::move(view));
}

void MonitorModel::applyState(const json& event) {
  auto* view = find(textOf(event, "id"));
  if (view == nullptr) return;
  const auto buttons = event.find("b");
  // A missing or negative value leaves the last buttons in place, and the battery likewise keeps
  // its last level; a missing stick axis reads as 0.
  if (buttons != event.end() && buttons->is_number_unsigned()) view->buttons = *buttons;
  view->lx = numberOf(event, "lx");
  view->ly = numberOf(event, "ly");
  view->rx = numberOf(event, "rx");
  view->ry = numberOf(event, "ry");
  const auto battery = event.find("bat");
  if (battery != event.end() && battery->is_number_integer()) view->battery = *battery;
  view->charging = flagOf(event, "chg");
}

void MonitorModel::applyGyro(const json& event, double now) {
  auto* view = find(textOf(event, "id"));
  if (view == nullptr) return;
  const double yaw = numberOf(event, "yaw");
  const double pitch = numberOf(event, "pitch");
  view->pointer.move(yaw, pitch);
  view->yawRate.add(now, yaw);
  view->pitchRate.add(now, pitch);
  view->gyroEvents.add(now);
}

void MonitorModel::applyListen(const json& event) {
  if (textOf(event, "t") == "td_service") {
    receiver.advertised = textOf(event, "name");
    return;
  }
  receiver.starting = false;
  receiver.listening = flagOf(event, "ok");
  // The advertised name comes in a "td_service" event, which must follow "td_listen" or it is
  // cleared here.
  receiver.advertised.clear();
  receiver.peers.clear();
  if (receiver.listening) {
    receiver.port = static_cast<int>(numberOf(event, "port"));
    receiver.name = textOf(event, "name");
    receiver.error.clear();
  } else {
    receiver.error = readableNotice(event, "td_listen", "error");
  }
}

void MonitorModel::applyPacket(const json& event, double now) {
  const std::string ep = textOf(event, "ep");
  auto peer = std::find_if(receiver.peers.begin(), receiver.peers.end(),
                           [&](const PeerView& known) { return known.ep == ep; });
  if (peer == receiver.peers.end()) {
    PeerView fresh;
    fresh.ep = ep;
    receiver.peers.push_back(std::move(fresh));
    // push_back can invalidate iterators, so `peer` is taken again.
    peer = receiver.peers.end() - 1;
  }
  ++peer->datagrams;
  peer->lastText = textOf(event, "d");
  peer->lastSeen = now;
  peer->arrivals.add(now);
}

void MonitorModel::applySpeech(const json& event) {
  const std::string state = textOf(event, "state");
  if (state == "listening") {
    speech.partial.clear();
    speech.error.clear();
  } else if (state == "partial") {
    speech.partial = textOf(event, "text");
    // Returning early keeps the state, so a late partial does not turn a stopping session back to
    // listening.
    return;  // still listening (or stopping)
  } else if (state == "final") {
    speech.finalText = textOf(event, "text");
    speech.partial.clear();
  } else if (state == "error") {
    speech.error = textOf(event, "error");
  }
  // "final" ends the session and is stored as "idle"; other states are stored as received.
  speech.state = state == "final" ? "idle" : state;
}

void MonitorModel::applyDisplay(const json& event) {
  // Set even when fields are missing and read as 0, so it does not promise usable sizes.
  displayInfo.answered = true;
  displayInfo.display = static_cast<int64_t>(numberOf(event, "display"));
  displayInfo.widthMm = numberOf(event, "w");
  displayInfo.heightMm = numberOf(event, "h");
  displayInfo.widthPx = numberOf(event, "ptw");
  displayInfo.heightPx = numberOf(event, "pth");
  displayInfo.builtin = flagOf(event, "builtin");
}

}  // namespace quorvel::monitor
