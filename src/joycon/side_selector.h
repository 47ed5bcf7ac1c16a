#pragma once

#include <optional>
#include <string>

#include "joycon/joy_side.h"

namespace quorvel {

// Which controllers a command addresses: every one, or those of one side. When no controller
// of that side is connected (or the command's text names no side at all), the Pro Controllers
// stand in.
class SideSelector {
 public:
  static SideSelector everyController() { return SideSelector(true, std::nullopt); }
  static SideSelector of(JoySide side) { return SideSelector(false, side); }
  // A command's "side": the empty text selects every controller, "L", "R" and "P" (exact,
  // case-sensitive) their side, any other text none but the Pro Controllers; an absent one
  // selects `whenAbsent`.
  static SideSelector parse(const std::optional<std::string>& text,
                            SideSelector whenAbsent = everyController()) {
    if (!text) return whenAbsent;
    if (text->empty()) return everyController();
    return SideSelector(false, joySideFromRawValue(*text));
  }

  bool selectsEvery() const { return every_; }
  // The side asked for, unless every controller is selected or the text named no side.
  std::optional<JoySide> side() const { return side_; }

 private:
  SideSelector(bool every, std::optional<JoySide> side) : every_(every), side_(side) {}

  bool every_;
  std::optional<JoySide> side_;
};

}  // namespace quorvel
