/*
 * Turns one line of text into one change on the simulated controller. The first word picks the
 * branch, and the rest is read from the same stream as names or numbers. Arguments are checked
 * before the controller is touched, so a refused line changes nothing and comes back as a message.
 * Help and disconnect are only reported as outcomes, for the caller to act on. The held buttons
 * are remembered between lines, and the stick calibration turns deflections into raw readings.
 */
#include "sim_console.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "sim_options.h"

namespace quorvel::sim {
namespace {

// The error text of the battery command spells this limit out as 7, so the two change together.
constexpr int kMaxBattery = 7;
constexpr double kDefaultShakeHz = 6;

struct Button {
  const char* name;
  uint32_t bits;
};

// The controller's own button bits: first byte the right side's buttons, second the shared
// ones, third the left side's.
constexpr Button kButtons[] = {
    {"y", 1u << 0},       {"x", 1u << 1},       {"b", 1u << 2},      {"a", 1u << 3},
    {"r", 1u << 6},       {"zr", 1u << 7},      {"minus", 1u << 8},  {"plus", 1u << 9},
    {"rstick", 1u << 10}, {"lstick", 1u << 11}, {"home", 1u << 12},  {"capture", 1u << 13},
    {"down", 1u << 16},   {"up", 1u << 17},     {"right", 1u << 18}, {"left", 1u << 19},
    {"l", 1u << 22},      {"zl", 1u << 23},
};
// SL and SR sit on the rail of each Joy-Con: in the right half's byte or in the left half's.
constexpr uint32_t kRightSr = 1u << 4, kRightSl = 1u << 5, kLeftSr = 1u << 20, kLeftSl = 1u << 21;

// Case is ignored. For SL and SR, any side but the left gets the right half's bits.
std::optional<uint32_t> buttonBits(const std::string& word, JoySide side) {
  std::string name = word;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (name == "sl") return side == JoySide::left ? kLeftSl : kRightSl;
  if (name == "sr") return side == JoySide::left ? kLeftSr : kRightSr;
  for (const auto& button : kButtons) {
    if (name == button.name) return button.bits;
  }
  char* end = nullptr;
  // Base 0 takes decimal, 0x hex and octal with a leading 0: 0xC0000 is bits 18 and 19, right and
  // left together. The end check refuses trailing characters, as in 12q, and the limit keeps the
  // mask to three bytes.
  const unsigned long mask = std::strtoul(name.c_str(), &end, 0);
  if (!name.empty() && end != nullptr && *end == '\0' && mask <= 0xFFFFFF)
    return static_cast<uint32_t>(mask);
  return std::nullopt;
}

// Gives nothing for a missing, malformed or infinite number. A failed read leaves the stream
// failed, so later reads from the same line fail too.
std::optional<double> number(std::istringstream& words) {
  double value = 0;
  if (!(words >> value) || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A deflection of -1..1 to the raw reading the calibration maps back to it.
uint16_t rawOf(double deflection, double center, double below, double above) {
  const double clamped = std::clamp(deflection, -1.0, 1.0);
  // The two ranges are distances from the center and may differ. With center 2000, 1000 below and
  // 1200 above, -0.5 gives 1500 and 0.5 gives 2600.
  const double raw = center + clamped * (clamped < 0 ? below : above);
  return static_cast<uint16_t>(std::clamp(std::lround(raw), 0L, static_cast<long>(kMaxRawStick)));
}

}  // namespace

SimConsole::Outcome SimConsole::run(const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  if (!(words >> verb)) return Done{};
  if (verb == "help") return Help{};
  if (verb == "disconnect" || verb == "quit") return Disconnect{};

  if (verb == "press" || verb == "release") {
    std::vector<std::string> names{std::istream_iterator<std::string>(words), {}};
    if (verb == "press" && names.empty()) return "press what? e.g. press a";
    // A bare release starts from all held buttons and so lets go of everything.
    uint32_t bits = names.empty() ? buttons_ : 0;
    for (const auto& name : names) {
      const auto button = buttonBits(name, controller_.side());
      if (!button) return "unknown button " + name;
      bits |= *button;
    }
    // Buttons add up over lines: a is 8 and b is 4, so pressing both holds 12, and releasing a
    // leaves 4.
    buttons_ = verb == "press" ? (buttons_ | bits) : (buttons_ & ~bits);
    controller_.setButtons(buttons_);
    return Done{};
  }
  if (verb == "stick" || verb == "stick-raw") {
    std::string which;
    words >> which;
    // Separate statements fix the order, so X is read before Y.
    const auto x = number(words);
    const auto y = number(words);
    if ((which != "left" && which != "right") || !x || !y) return verb + " takes left|right X Y";
    uint16_t rawX, rawY;
    if (verb == "stick-raw") {
      if (*x < 0 || *y < 0 || *x > kMaxRawStick || *y > kMaxRawStick)
        return "raw readings run from 0 to 4095";
      // Fractions are cut off, not rounded. The range check has to come first, since converting a
      // double that doesn't fit is undefined.
      rawX = static_cast<uint16_t>(*x);
      rawY = static_cast<uint16_t>(*y);
    } else {
      rawX = rawOf(*x, stickCal_.xCenter, stickCal_.xMinBelow, stickCal_.xMaxAbove);
      rawY = rawOf(*y, stickCal_.yCenter, stickCal_.yMinBelow, stickCal_.yMaxAbove);
    }
    if (which == "left") {
      controller_.setLeftStick(rawX, rawY);
    } else {
      controller_.setRightStick(rawX, rawY);
    }
    return Done{};
  }
  if (verb == "still") {
    controller_.setPose(test::MotionPose::heldStill());
    return Done{};
  }
  if (verb == "flat") {
    controller_.setPose(test::MotionPose::lyingFlat());
    return Done{};
  }
  if (verb == "rotate") {
    std::string axis;
    words >> axis;
    const auto rate = number(words);
    if ((axis != "x" && axis != "y" && axis != "z") || !rate) return "rotate takes x|y|z DEG/S";
    const test::MotionPose::Vec3 vector{axis == "x" ? 1.0 : 0.0, axis == "y" ? 1.0 : 0.0,
                                        axis == "z" ? 1.0 : 0.0};
    controller_.setPose(test::MotionPose::rotating(vector, *rate));
    return Done{};
  }
  if (verb == "shake") {
    const auto peak = number(words);
    if (!peak) return "shake takes G [HZ]";
    // The frequency is optional; a missing or unreadable one falls back to the default.
    const auto hz = number(words);
    controller_.setPose(test::MotionPose::shaken(*peak, hz.value_or(kDefaultShakeHz)));
    return Done{};
  }
  if (verb == "battery") {
    const auto level = number(words);
    std::string charging;
    words >> charging;
    // The limits apply before the fraction is cut: 6.9 becomes level 6, but 7.5 is refused.
    if (!level || *level < 0 || *level > kMaxBattery ||
        (!charging.empty() && charging != "charging")) {
      return "battery takes LEVEL 0..7 [charging]";
    }
    controller_.setBattery(static_cast<int>(*level), charging == "charging");
    return Done{};
  }
  return "unknown command " + verb + " (try help)";
}

}  // namespace quorvel::sim
