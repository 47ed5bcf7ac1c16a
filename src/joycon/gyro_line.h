#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Appends the "joy_gyro" line of one report, {"id":id,"pitch":pitch,"side":side,"t":"joy_gyro",
// "yaw":yaw} and a line feed, byte for byte as the writer would write joyGyroEvent: the pointer
// streams one such line per report, which the general writer would build as an object first.
// side is a side's raw value ("L", "R", "P"). Nothing when yaw or pitch is not finite,
// as the writer writes no such event.
void appendGyroLine(std::string& lines, std::string_view side, std::string_view id, double yaw,
                    double pitch);

}  // namespace quorvel
