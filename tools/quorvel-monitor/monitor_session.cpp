/*
 * Turns keys, lines from the bridge and the passing of time into changes of the model and into
 * command lines. press, read and tick return those lines for the caller to write, after sent has
 * logged them in the model; nothing here does input or output itself. Lights, HOME light and gyro
 * state are noted in the model as soon as the command is made, without waiting for an answer.
 * streamingSides_ holds the time of the last request for each side whose gyro streams: toggleGyro
 * and read change it, tick renews by it, and nextDue tells when tick has work again.
 */
#include "monitor_session.h"

#include <algorithm>

#include "monitor_commands.h"

namespace quorvel::monitor {

std::vector<std::string> MonitorSession::sent(std::vector<std::string> lines) {
  for (const auto& line : lines) model_.wrote(line);
  return lines;
}

// The selected controller's place; the first one's when the selected one has gone.
std::optional<std::size_t> MonitorSession::selectedIndex() const {
  const auto& all = model_.controllers();
  if (all.empty()) return std::nullopt;
  const auto found = std::find_if(
      all.begin(), all.end(), [&](const ControllerView& view) { return view.id == selectedId_; });
  // selectedId_ stays as it was, so a controller that returns under the same id is selected again.
  return found == all.end() ? 0 : static_cast<std::size_t>(found - all.begin());
}

// Points into the model's vector, so it holds only until the list of controllers changes.
const ControllerView* MonitorSession::selected() const {
  const auto index = selectedIndex();
  return index ? &model_.controllers()[*index] : nullptr;
}

void MonitorSession::select(int step) {
  const auto index = selectedIndex();
  if (!index) return;
  const auto& all = model_.controllers();
  const auto count = static_cast<std::ptrdiff_t>(all.size());
  // Adding count keeps the remainder from turning negative: with three controllers and the first
  // selected, a step of -1 gives (0 - 1 + 3) % 3 = 2, the last.
  const auto next = (static_cast<std::ptrdiff_t>(*index) + step + count) % count;
  selectedId_ = all[static_cast<std::size_t>(next)].id;
}

std::vector<std::string> MonitorSession::press(Key key, double now) {
  switch (key) {
    case Key::nextController:
      select(1);
      return {};
    case Key::previousController:
      select(-1);
      return {};
    case Key::locate:
      model_.locating(now);
      return sent({commands::locate()});
    case Key::receiver: {
      auto& receiver = model_.receiver;
      // A start still unanswered counts as on, so a second press calls it off.
      if (receiver.listening || receiver.starting) {
        receiver.starting = false;
        return sent({commands::receiverStop()});
      }
      receiver.starting = true;
      return sent({commands::receiverStart(options_.port, options_.name)});
    }
    case Key::talk:
      talking_ = !talking_;
      model_.speech.state = talking_ ? "starting" : "stopping";
      return sent({talking_ ? commands::speechStart(options_.lang) : commands::speechStop()});
    case Key::displaySizes:
      model_.displayInfo.shown = !model_.displayInfo.shown;
      if (!model_.displayInfo.shown) return {};
      return sent({commands::displaySize(++displayQueries_)});
    case Key::rawPane:
      // Hidden, every line, every line but "joy_gyro", hidden again.
      rawPane_ = rawPane_ == RawPane::hidden ? RawPane::all
                 : rawPane_ == RawPane::all  ? RawPane::withoutGyro
                                             : RawPane::hidden;
      return {};
    case Key::quit:
      quitting_ = true;
      return sent({commands::quit()});
    default:
      break;
  }
  // Only keys that act on a controller get here; with none connected they do nothing.
  const auto index = selectedIndex();
  if (!index) return {};
  return controllerKey(key, model_.controllers()[*index], now);
}

std::vector<std::string> MonitorSession::controllerKey(Key key, ControllerView& view, double now) {
  const std::string side = view.side;
  switch (key) {
    case Key::rumble:
      // The bridge answers nothing, and plays no rumble on a controller at rest.
      if (view.resting) {
        // Only a notice: the command still goes out, as it addresses the side and not this one
        // controller.
        model_.lastNotice = "rumble refused: " + view.id +
                            " rests (lies still); s plays a sequence that it feels anyway";
      }
      return sent({commands::rumble(side)});
    case Key::rumbleSequence:
      return sent({commands::rumbleSequence(side)});
    case Key::lights: {
      // The selected controller's lights choose the pattern, and all that the command reaches take
      // it over, even if they differed before.
      const int mask = commands::nextLightPattern(view.lights);
      for (auto* reached : model_.reached(side)) reached->lights = mask;
      return sent({commands::lights(side, mask)});
    }
    case Key::homeLight: {
      if (side == "L") {
        model_.lastNotice = "a left Joy-Con has no HOME light";
        return {};
      }
      const std::string mode(commands::nextHomeMode(view.homeMode));
      for (auto* reached : model_.reached(side))
        if (reached->side != "L") reached->homeMode = mode;
      return sent({commands::homeLed(side, mode)});
    }
    case Key::gyro:
      return toggleGyro(view, now);
    default:
      return {};
  }
}

std::vector<std::string> MonitorSession::toggleGyro(const ControllerView& view, double now) {
  const std::string side = view.side;
  // Settled before the loop, which changes this view's gyroOn too.
  const bool on = !view.gyroOn;
  for (auto* reached : model_.reached(side)) {
    reached->gyroOn = on;
    reached->pointer.recentre();
  }
  // The time noted makes the first renewal due kGyroRenewAfter from now; without an entry, tick
  // sends no more for the side.
  if (on)
    streamingSides_[side] = now;
  else
    streamingSides_.erase(side);
  return sent({commands::imuStream(side, on)});
}

std::vector<std::string> MonitorSession::read(const std::string& line, double now) {
  // Both are noted before readLine changes the model, to tell afterwards what this line brought.
  const bool hadVersion = model_.version.has_value();
  const std::size_t knownBefore = model_.controllers().size();
  model_.readLine(line, now);
  // A controller that joins a side whose stream runs is asked for at the next tick, not only
  // at the next renewal.
  if (model_.controllers().size() > knownBefore) {
    const auto stream = streamingSides_.find(model_.controllers().back().side);
    if (stream != streamingSides_.end()) stream->second = now - kGyroRenewAfter;
  }
  // A session the bridge ended (its "final", or a start that failed) is over for space too.
  if (model_.speech.state == "idle" || model_.speech.state == "error") talking_ = false;
  // Controllers already there when the bridge started are reported on request.
  if (!hadVersion && model_.version) return sent({commands::joyList()});
  return {};
}

std::vector<std::string> MonitorSession::tick(double now) {
  model_.age(now);
  // A side whose last controller left has nothing to stream; asking again would reach the
  // Pro Controllers that stand in for it instead.
  std::erase_if(streamingSides_, [this](const auto& stream) {
    const auto& all = model_.controllers();
    return std::none_of(all.begin(), all.end(),
                        [&](const ControllerView& view) { return view.side == stream.first; });
  });
  std::vector<std::string> lines;
  for (auto& [side, lastSent] : streamingSides_) {
    if (now - lastSent < kGyroRenewAfter) continue;
    // Counted from now and not from the time it was due, so a late tick sends one renewal instead
    // of several to catch up.
    lastSent = now;
    for (auto* reached : model_.reached(side)) {
      // Only a controller that was not streaming starts from the centre; a renewal leaves a moving
      // pointer where it is.
      if (!reached->gyroOn) reached->pointer.recentre();
      reached->gyroOn = true;  // also one that connected since
    }
    lines.push_back(commands::imuStream(side, true));
  }
  return sent(std::move(lines));
}

// The earliest renewal of all sides, or none while no gyro streams. Requests last sent at 10 and
// 12 give 10 + kGyroRenewAfter.
std::optional<double> MonitorSession::nextDue() const {
  std::optional<double> due;
  for (const auto& [side, lastSent] : streamingSides_)
    due = std::min(due.value_or(lastSent + kGyroRenewAfter), lastSent + kGyroRenewAfter);
  return due;
}

}  // namespace quorvel::monitor
