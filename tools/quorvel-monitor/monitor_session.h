#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitor_model.h"

// The monitor's side of the conversation: what each key asks of the bridge, the gyro stream
// kept alive, and the model the screen is drawn from. Every line it returns is to be written
// to the bridge as it stands (plus a line feed), in order.
namespace quorvel::monitor {

enum class Key {
  nextController,
  previousController,
  rumble,
  rumbleSequence,
  lights,
  homeLight,
  locate,
  gyro,
  receiver,
  talk,
  displaySizes,
  rawPane,
  quit,
};

struct SessionOptions {
  int port = 47650;
  std::optional<std::string> name;  // advertised name; the bridge's default when absent
  std::string lang = "en-US";
  // Notices as the bridge writes them (Chinese) rather than in English.
  bool chineseNotices = false;
};

class MonitorSession {
 public:
  // A stream asked for lasts 20 s; it is renewed well before that, so that one late wake-up
  // of a busy machine cannot let it lapse.
  static constexpr double kGyroStreamSeconds = 20.0;
  static constexpr double kGyroRenewAfter = 15.0;

  explicit MonitorSession(SessionOptions options) : options_(std::move(options)) {
    model_.chineseNotices = options_.chineseNotices;
  }

  std::vector<std::string> press(Key key, double now);
  std::vector<std::string> read(const std::string& line, double now);
  // Renewals that are due, and rates and peers aged.
  std::vector<std::string> tick(double now);
  // When tick has work next (a renewal); none while no stream runs.
  std::optional<double> nextDue() const;

  const SessionOptions& options() const { return options_; }
  const MonitorModel& model() const { return model_; }
  // The controller the keys act on: none while none is connected.
  const ControllerView* selected() const;
  enum class RawPane { hidden, all, withoutGyro };
  RawPane rawPane() const { return rawPane_; }
  bool quitting() const { return quitting_; }

 private:
  std::optional<std::size_t> selectedIndex() const;
  void select(int step);
  std::vector<std::string> sent(std::vector<std::string> lines);
  std::vector<std::string> controllerKey(Key key, ControllerView& view, double now);
  std::vector<std::string> toggleGyro(const ControllerView& view, double now);

  SessionOptions options_;
  MonitorModel model_;
  std::string selectedId_;
  std::map<std::string, double> streamingSides_;  // side -> when "imu_stream" on last went out
  bool talking_ = false;
  RawPane rawPane_ = RawPane::hidden;
  bool quitting_ = false;
  int64_t displayQueries_ = 0;
};

}  // namespace quorvel::monitor
