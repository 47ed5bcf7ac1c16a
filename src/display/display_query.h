#pragma once

#include <cstdint>

namespace quorvel {

// The displays attached to this computer, numbered as the platform numbers them.
class DisplayQuery {
 public:
  struct Geometry {
    double widthMm = 0;
    double heightMm = 0;
    double widthPixels = 0;
    double heightPixels = 0;
    bool builtin = false;
  };

  virtual ~DisplayQuery() = default;
  // The main display's identifier; 0 when there is no display at all.
  virtual uint32_t mainDisplay() = 0;
  // All zeros for an identifier that names no display.
  virtual Geometry geometry(uint32_t display) = 0;
};

}  // namespace quorvel
