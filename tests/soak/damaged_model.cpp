/*
 * Assembles the model folder from symlinks to the installed English model, except for mdef, which
 * is written as a shortened real file.
 */
#include "soak/damaged_model.h"

#include <fstream>
#include <string>

namespace quorvel::soak {

namespace fs = std::filesystem;

bool makeDamagedModel(const fs::path& folder) {
  constexpr std::streamsize kMdefBytes = 3000;
  const fs::path english = fs::path(QUORVEL_POCKETSPHINX_MODELDIR) / "en-us";
  std::error_code error;
  // Checked before anything is created, so a missing model leaves `folder` untouched.
  if (!fs::is_directory(english / "en-us", error)) return false;
  fs::create_directories(folder / "acoustic", error);
  for (const auto& file : fs::directory_iterator(english / "en-us", error)) {
    // A link here would make the write below go through it and truncate the installed mdef.
    if (file.path().filename() != "mdef")
      fs::create_symlink(file.path(), folder / "acoustic" / file.path().filename(), error);
  }
  std::ifstream whole(english / "en-us" / "mdef", std::ios::binary);
  std::string head(kMdefBytes, '\0');
  whole.read(head.data(), kMdefBytes);
  // gcount() keeps the zero padding out if the source is shorter than the cut.
  std::ofstream(folder / "acoustic" / "mdef", std::ios::binary).write(head.data(), whole.gcount());
  fs::create_symlink(english / "en-us.lm.bin", folder / "english.lm.bin", error);
  fs::create_symlink(english / "cmudict-en-us.dict", folder / "english.dict", error);
  return !error;
}

}  // namespace quorvel::soak
