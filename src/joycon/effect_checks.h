#pragma once

#include <optional>
#include <string>
#include <vector>

#include "joycon/rumble.h"

// Strict mode: what of a command's feedback the controllers cannot play as asked. Each problem
// is an English phrase that names the value and says what is played instead.
namespace quorvel {

std::vector<std::string> toneProblems(const RumbleTone& tone);
// The segments as the command gave them, before any is skipped or cut.
std::vector<std::string> sequenceProblems(const std::vector<std::vector<double>>& segments);
std::optional<std::string> locateProblem(double seconds);

}  // namespace quorvel
