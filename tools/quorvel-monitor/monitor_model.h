#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the monitor knows of the bridge, built only from its event lines (and from the commands
// the monitor sent, for what the bridge never reports back: lights, HOME light, streaming).
// Times are seconds on one monotonic clock, passed in so that tests choose them.
namespace quorvel::monitor {

// Increments or arrivals of the last second, for rates that fall to zero when nothing comes.
class RateWindow {
 public:
  static constexpr double kSpan = 1.0;  // s

  void add(double now, double value = 1.0);
  double perSecond(double now) const;  // the sum over the last kSpan seconds
  void clear() { samples_.clear(); }

 private:
  void dropBefore(double time);
  std::deque<std::pair<double, double>> samples_;
};

struct CursorCell {
  int column = 0;
  int row = 0;
  bool operator==(const CursorCell&) const = default;
};

// The gyro pointer: yaw and pitch increments summed into a position on a small field, kept
// inside it like a pointer at the edge of a screen, with the cells it last passed.
class GyroPointer {
 public:
  static constexpr int kColumns = 17;
  static constexpr int kRows = 3;
  static constexpr double kDegreesPerColumn = 2.0;
  static constexpr double kDegreesPerRow = 4.0;  // a cell is about twice as tall as wide
  static constexpr std::size_t kTrailLength = 6;

  void recentre();
  // Turning right (positive yaw) moves right, a positive pitch moves up.
  void move(double yaw, double pitch);
  CursorCell cell() const;
  // Older cells first, without the current one.
  const std::deque<CursorCell>& trail() const { return trail_; }

 private:
  double x_ = 0;  // degrees from the centre
  double y_ = 0;
  std::deque<CursorCell> trail_;
};

struct ControllerView {
  std::string side;
  std::string id;
  std::string name;
  uint32_t buttons = 0;
  double lx = 0, ly = 0, rx = 0, ry = 0;
  std::optional<int> battery;  // none before the first "joy"
  bool charging = false;
  bool resting = false;
  // Last set through this monitor, or the start-up lights a locate puts back; none before.
  std::optional<int> lights;
  double locatingUntil = 0;  // while a locate flashes every light, on the session's clock
  std::optional<std::string> homeMode;
  bool gyroOn = false;
  GyroPointer pointer;
  RateWindow yawRate, pitchRate, gyroEvents;
};

struct PeerView {
  std::string ep;
  uint64_t datagrams = 0;
  std::string lastText;
  double lastSeen = 0;
  RateWindow arrivals;
};

struct ReceiverView {
  bool listening = false;
  bool starting = false;  // "td_start" sent, no answer yet
  int port = 0;
  std::string name;        // asked for
  std::string advertised;  // registered, from "td_service"
  std::string error;
  std::vector<PeerView> peers;  // in order of their first datagram
};

struct SpeechView {
  std::string state = "idle";  // idle, starting, listening, stopping, or what "asr" said last
  std::string partial;
  std::string finalText;
  std::string error;
};

struct DisplayView {
  bool shown = false;
  bool answered = false;
  int64_t display = 0;
  double widthMm = 0, heightMm = 0, widthPx = 0, heightPx = 0;
  bool builtin = false;
};

struct RawLine {
  bool sent;  // written to the bridge, else read from it
  std::string text;
};

class MonitorModel {
 public:
  static constexpr std::size_t kRawLines = 200;
  // The bridge forgets a phone 15 to 20 s after its last datagram; so does the monitor.
  static constexpr double kPeerForgetAfter = 20.0;  // s

  // One line read from the bridge; anything that is not a JSON object is only logged raw.
  void readLine(const std::string& line, double now);
  // One line written to the bridge, for the raw pane.
  void wrote(const std::string& line);
  // A locate asked for at `now`: every controller flashes, then shows its start-up lights.
  void locating(double now);
  // Rates and peers that age without any event.
  void age(double now);

  std::vector<ControllerView>& controllers() { return controllers_; }
  const std::vector<ControllerView>& controllers() const { return controllers_; }
  ControllerView* find(const std::string& id);
  // The controllers a command with this "side" reaches: those of the side, or the Pro
  // Controllers when there is none of it.
  std::vector<ControllerView*> reached(const std::string& side);

  ReceiverView receiver;
  SpeechView speech;
  DisplayView displayInfo;
  std::optional<std::string> version;
  std::optional<int64_t> bridgePid;
  std::string lastNotice;  // the last "log" or "error" text, in English unless chineseNotices
  bool chineseNotices = false;
  const std::deque<RawLine>& raw() const { return raw_; }
  // The same without "joy_gyro", whose stream would push everything else out of sight; kept
  // apart, so that kRawLines of the other lines stay however fast the gyro streams.
  const std::deque<RawLine>& rawWithoutGyro() const { return rawWithoutGyro_; }

 private:
  void apply(const nlohmann::json& event, double now);
  void applyConnection(const nlohmann::json& event);
  void applyState(const nlohmann::json& event);
  void applyGyro(const nlohmann::json& event, double now);
  void applyListen(const nlohmann::json& event);
  void applyPacket(const nlohmann::json& event, double now);
  void applySpeech(const nlohmann::json& event);
  void applyDisplay(const nlohmann::json& event);
  std::string readableNotice(const nlohmann::json& event, std::string_view type,
                             const char* key) const;
  void keepRaw(bool sent, const std::string& line, bool gyro);

  std::vector<ControllerView> controllers_;  // in order of arrival
  std::deque<RawLine> raw_;
  std::deque<RawLine> rawWithoutGyro_;
};

}  // namespace quorvel::monitor
