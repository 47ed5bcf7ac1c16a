#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  // One display as the platform describes it.
  struct Entry {
    uint32_t id = 0;   // never 0, which stands for the main display
    std::string name;  // the platform's, e.g. the connector "DP-1"
    bool main = false;
    double x = 0;  // its top left corner in the platform's global pixel coordinates
    double y = 0;
    Geometry geometry;
  };

  virtual ~DisplayQuery() = default;
  // Every display, in the platform's order, one of them main; empty when there is none at all.
  virtual std::vector<Entry> displays() = 0;
};

}  // namespace quorvel
