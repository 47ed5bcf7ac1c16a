#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/linux/speech/pocketsphinx_models.h"

namespace quorvel::platform {

// A damaged model can make PocketSphinx end the whole process (an exit or a crash while it
// loads), so a model is first loaded in a short-lived child: this executable started again
// with kModelCheckFlag and the model's three paths.
inline constexpr const char* kModelCheckFlag = "--check-speech-model";

// The child's side: when the arguments ask for a check, loads the model and gives the exit
// status (0 when it loads); nothing when this is not a check.
std::optional<int> runModelCheckIfAsked(int argc, char** argv);

// The parent's side: whether a model loads, checked once per model and kept until one of its
// files changes. Blocks while the child runs, so it belongs on a thread of its own.
class ModelCheck {
 public:
  // The longest a check may take before the child is killed; a healthy model loads in under a
  // second. A check that runs out, or cannot start, counts as a failure this time only.
  static constexpr std::chrono::seconds kLimit{10};

  explicit ModelCheck(std::filesystem::path checker) : checker_(std::move(checker)) {}
  bool passes(const PocketSphinxModel& model);

 private:
  // Path, size and modification time of every file of a model.
  using Fingerprint = std::vector<std::tuple<std::string, std::uintmax_t, int64_t>>;
  struct Verdict {
    Fingerprint files;
    bool loads = false;
  };
  static Fingerprint fingerprintOf(const PocketSphinxModel& model);

  std::filesystem::path checker_;
  std::map<std::string, Verdict> verdicts_;  // by the model's three paths
};

}  // namespace quorvel::platform
