/*
 * Lets a process find out whether a PocketSphinx model loads without loading it in its own address
 * space. ModelCheck::passes runs the checker program with the model's paths, and in that child
 * runModelCheckIfAsked does the trial load and turns it into an exit status. Verdicts are kept
 * beside a fingerprint of the model's files, so an unchanged model costs a directory walk instead
 * of another child.
 */
#include "platform/linux/speech/model_check.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "platform/linux/process/run_silently.h"
#include "platform/linux/speech/pocketsphinx_recognizer.h"

namespace quorvel::platform {

namespace {

namespace fs = std::filesystem;

constexpr int kCheckArguments = 5;  // program, flag, acoustic model, language model, dictionary
constexpr int kModelLoads = 0;
constexpr int kModelFails = 1;
// Stands in for the size of a file that cannot be read, with time 0, so a file that disappears or
// comes back changes the fingerprint.
constexpr std::uintmax_t kUnreadable = static_cast<std::uintmax_t>(-1);

std::string keyOf(const PocketSphinxModel& model) {
  return model.acousticModel.string() + '\n' + model.languageModel.string() + '\n' +
         model.dictionary.string();
}

}  // namespace

std::optional<int> runModelCheckIfAsked(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kModelCheckFlag) return std::nullopt;
  // The flag with a wrong number of paths is still a check, and a failed one: argc 4 gives status
  // 1, not an empty result.
  if (argc != kCheckArguments) return kModelFails;
  PocketSphinxRecognizer::routeLogging(false);
  const auto recognizer = PocketSphinxRecognizer::load({argv[2], argv[3], argv[4]}, false);
  return recognizer ? kModelLoads : kModelFails;
}

ModelCheck::Fingerprint ModelCheck::fingerprintOf(const PocketSphinxModel& model) {
  Fingerprint files;
  const auto add = [&files](const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    const auto written = fs::last_write_time(file, error);
    files.emplace_back(file.string(), error ? kUnreadable : size,
                       error ? 0 : written.time_since_epoch().count());
  };
  std::error_code error;
  for (fs::recursive_directory_iterator
           entry(model.acousticModel, fs::directory_options::follow_directory_symlink, error),
       end;
       !error && entry != end; entry.increment(error)) {
    // Kept apart from the loop's own error, so one entry whose type cannot be read is skipped
    // without ending the walk.
    std::error_code typeError;
    if (entry->is_regular_file(typeError)) add(entry->path());
  }
  add(model.languageModel);
  add(model.dictionary);
  // Directory order is unspecified; sorting lets equal sets of files compare equal.
  std::sort(files.begin(), files.end());
  return files;
}

bool ModelCheck::passes(const PocketSphinxModel& model) {
  const auto key = keyOf(model);
  // Taken before the child runs: a file changed during the check then differs from the stored
  // fingerprint, and the next call checks again.
  auto files = fingerprintOf(model);
  if (const auto known = verdicts_.find(key); known != verdicts_.end()) {
    if (known->second.files == files) return known->second.loads;
  }
  const auto outcome = runSilently(checker_.string(),
                                   {kModelCheckFlag, model.acousticModel.string(),
                                    model.languageModel.string(), model.dictionary.string()},
                                   kLimit);
  const bool loads = outcome == ChildOutcome::succeeded;
  if (outcome == ChildOutcome::succeeded || outcome == ChildOutcome::failed) {
    verdicts_[key] = Verdict{std::move(files), loads};
  } else {
    // The child gave no verdict on the model, so nothing is remembered and the next call tries
    // again.
    verdicts_.erase(key);
  }
  return loads;
}

}  // namespace quorvel::platform
