#pragma once

#include <optional>
#include <string>

namespace quorvel {

// The text of --help. An installed bridge names its protocol reference and manual page where
// they were installed beside it (found from the program's own path, so any install prefix
// works); a bridge run from its build folder points at the source tree instead.
std::string helpText(const std::optional<std::string>& executablePath);

}  // namespace quorvel
