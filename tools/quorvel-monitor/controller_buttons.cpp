/*
 * Maps each kind of controller to the names and bit masks of its buttons. Every button has a
 * single bit, so a state of 0x44 means B (0x4) and R (0x40) are held, and a reader tests each
 * entry's mask against it.
 */
#include "controller_buttons.h"

#include <array>

namespace quorvel::monitor {
namespace {

constexpr ButtonBit kY{"Y", 0x1};
constexpr ButtonBit kX{"X", 0x2};
constexpr ButtonBit kB{"B", 0x4};
constexpr ButtonBit kA{"A", 0x8};
// SR and SL appear twice under the same label, since each Joy-Con has its own pair with its own
// bits. Tell them apart by mask, not by name.
constexpr ButtonBit kRightSr{"SR", 0x10};
constexpr ButtonBit kRightSl{"SL", 0x20};
constexpr ButtonBit kR{"R", 0x40};
constexpr ButtonBit kZr{"ZR", 0x80};
constexpr ButtonBit kMinus{"Minus", 0x100};
constexpr ButtonBit kPlus{"Plus", 0x200};
constexpr ButtonBit kRStick{"RStick", 0x400};
constexpr ButtonBit kLStick{"LStick", 0x800};
constexpr ButtonBit kHome{"Home", 0x1000};
constexpr ButtonBit kCapture{"Capture", 0x2000};
constexpr ButtonBit kDown{"Down", 0x10000};
constexpr ButtonBit kUp{"Up", 0x20000};
constexpr ButtonBit kRight{"Right", 0x40000};
constexpr ButtonBit kLeft{"Left", 0x80000};
constexpr ButtonBit kLeftSr{"SR", 0x100000};
constexpr ButtonBit kLeftSl{"SL", 0x200000};
constexpr ButtonBit kL{"L", 0x400000};
constexpr ButtonBit kZl{"ZL", 0x800000};

// The order of the entries is the order on the panel, not that of the bits.
constexpr std::array kLeftJoyCon{kUp,     kDown,   kLeft,  kRight,  kL,      kZl,
                                 kLeftSl, kLeftSr, kMinus, kLStick, kCapture};
constexpr std::array kRightJoyCon{kX,       kB,       kY,    kA,      kR,   kZr,
                                  kRightSl, kRightSr, kPlus, kRStick, kHome};
constexpr std::array kProController{kUp,    kDown, kLeft,   kRight,  kL,    kZl,
                                    kX,     kB,    kY,      kA,      kR,    kZr,
                                    kMinus, kPlus, kLStick, kRStick, kHome, kCapture};

}  // namespace

// The spans point at constant tables that live as long as the program, so callers may keep them.
std::span<const ButtonBit> buttonsOf(std::string_view side) {
  if (side == "L") return kLeftJoyCon;
  if (side == "R") return kRightJoyCon;
  if (side == "P") return kProController;
  return {};
}

}  // namespace quorvel::monitor
