#pragma once

#include <filesystem>

namespace quorvel::soak {

// A recogniser model folder that is Debian's English model with its acoustic model's mdef cut
// to 3000 bytes, the rest linked. False when the English model is not installed.
bool makeDamagedModel(const std::filesystem::path& folder);

}  // namespace quorvel::soak
