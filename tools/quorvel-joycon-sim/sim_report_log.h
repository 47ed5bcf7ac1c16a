#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

namespace quorvel::sim {

// What one output report from the bridge means, as the JSON lines the simulator prints: a
// subcommand report gives a "subcommand" line and, for the lights and the HOME light, a line
// saying what they now show; a rumble-only report gives a "rumble" line. `ms` is stamped on
// each. Reports of other kinds give an "unknown" line with their bytes.
std::vector<nlohmann::json> describeOutputReport(std::span<const uint8_t> report, double ms);

}  // namespace quorvel::sim
