#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The text of --help. An installed bridge names its protocol reference and manual page where
// they were installed beside it (found from the program's own path, so any install prefix
// works); a bridge run from its build folder points at the source tree instead.
std::string helpText(const std::optional<std::string>& executablePath);
// The first line of the help, "Usage: ...", with its line feed: what a wrong command line gets.
std::string_view usageLine();

}  // namespace quorvel
