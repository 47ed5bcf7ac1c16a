/*
 * Finds, loads and keeps one speech recognizer per language. A request's language text is first
 * put into canonical form, which serves as the key of the loaded recognizers and as the folder
 * name below the models root. A recognizer already loaded is handed back at once; otherwise the
 * model's paths are worked out on the calling thread and the slow load is posted to the loader
 * thread, which reports through the callback. The map of loaded recognizers is shared between the
 * two threads, so it is read and changed under its mutex.
 */
#include "platform/linux/speech/pocketsphinx_models.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <system_error>
#include <vector>

#include "channel/diagnostics.h"
#include "platform/linux/speech/model_check.h"
#include "platform/linux/speech/pocketsphinx_recognizer.h"

namespace quorvel::platform {

namespace {

namespace fs = std::filesystem;

// Compared with tags already in canonical form, so it must be spelled that way: "en_us" becomes
// "en-US" and matches, while plain "en" does not.
constexpr const char* kEnglishTag = "en-US";
// Characters; a bound of ours on what "lang" may hold.
constexpr std::size_t kMaxTagLength = 64;
// Subtag lengths in characters, as BCP 47 (RFC 5646, section 2.1) defines them: subtags of up
// to 8, a script of 4 letters, a region of 2 letters or 3 digits.
constexpr std::size_t kMaxSubtagLength = 8;
constexpr std::size_t kScriptLength = 4;
constexpr std::size_t kAlphaRegionLength = 2;
constexpr std::size_t kNumericRegionLength = 3;

constexpr const char* kAcousticModelMarker = "mdef";
// Matched against lowercased file names, so these endings must be lowercase themselves.
constexpr const char* kLanguageModelEndings[] = {".lm", ".lm.bin", ".lm.dmp"};
constexpr const char* kDictionaryEndings[] = {".dict", ".dic"};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The character functions are undefined for negative values, hence the unsigned char. Empty text
// passes, so callers rule that out first.
bool allOf(std::string_view text, int (*test)(int)) {
  return std::all_of(text.begin(), text.end(), [test](unsigned char c) { return test(c) != 0; });
}

// A subtag after the language: script, region or anything else, in its usual case.
std::string subtagInCase(const std::string& subtag) {
  // Length and content alone decide the case, not the position: "hant" becomes "Hant", "us"
  // becomes "US", and "1996", four characters but no letters, falls through to lowercase.
  if (subtag.size() == kScriptLength && allOf(subtag, isalpha)) {
    auto script = lower(subtag);
    script[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(script[0])));
    return script;
  }
  if ((subtag.size() == kAlphaRegionLength && allOf(subtag, isalpha)) ||
      (subtag.size() == kNumericRegionLength && allOf(subtag, isdigit))) {
    return upper(subtag);
  }
  return lower(subtag);
}

bool endsWithAny(const std::string& name, std::span<const char* const> endings) {
  const auto lowered = lower(name);
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view ending) {
    // Strictly longer, so a file named just ".dict" does not count as a dictionary.
    return lowered.size() > ending.size() && lowered.ends_with(ending);
  });
}

template <typename Match>
std::vector<fs::path> entriesMatching(const fs::path& folder, Match match) {
  std::vector<fs::path> found;
  std::error_code error;
  // With the error code, a folder that is missing or cannot be opened yields no entries instead of
  // an exception.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (match(entry)) found.push_back(entry.path());
  }
  return found;
}

}  // namespace

// Splits at "-" or "_" and rejoins with "-": "zh_hant_tw" gives "zh-Hant-TW". Since only letters,
// digits and hyphens survive, the result is always a single folder name and cannot lead out of the
// models root.
std::optional<std::string> canonicalLanguageTag(std::string_view lang) {
  if (lang.empty() || lang.size() > kMaxTagLength) return std::nullopt;
  // Starts with one empty subtag so that back() is valid from the first character. A leading,
  // trailing or doubled separator leaves an empty subtag, which the length check below refuses.
  std::vector<std::string> subtags(1);
  for (const char c : lang) {
    if (c == '-' || c == '_') {
      subtags.emplace_back();
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      subtags.back() += c;
    } else {
      return std::nullopt;
    }
  }
  for (const auto& subtag : subtags) {
    if (subtag.empty() || subtag.size() > kMaxSubtagLength) return std::nullopt;
  }
  if (!allOf(subtags.front(), isalpha)) return std::nullopt;

  std::string canonical = lower(subtags.front());
  for (std::size_t i = 1; i < subtags.size(); ++i)
    canonical.append("-").append(subtagInCase(subtags[i]));
  return canonical;
}

std::optional<PocketSphinxModel> findModelInFolder(const fs::path& folder) {
  const auto acoustic = entriesMatching(folder, [](const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_directory(error) &&
           fs::is_regular_file(entry.path() / kAcousticModelMarker, error);
  });
  const auto fileEndingIn = [](std::span<const char* const> endings) {
    return [endings](const fs::directory_entry& entry) {
      std::error_code error;
      return entry.is_regular_file(error) && endsWithAny(entry.path().filename().string(), endings);
    };
  };
  const auto languageModels = entriesMatching(folder, fileEndingIn(kLanguageModelEndings));
  const auto dictionaries = entriesMatching(folder, fileEndingIn(kDictionaryEndings));
  // Exactly one of each, because nothing here could choose between two: a folder holding both
  // "de.lm" and "de.lm.bin" has two language models and counts as no model.
  if (acoustic.size() != 1 || languageModels.size() != 1 || dictionaries.size() != 1) {
    return std::nullopt;
  }
  return PocketSphinxModel{acoustic.front(), languageModels.front(), dictionaries.front()};
}

PocketSphinxModels::Settings PocketSphinxModels::installedSettings() {
  Settings settings;
  settings.englishModelDir = QUORVEL_POCKETSPHINX_MODELDIR;
  return settings;
}

PocketSphinxModels::PocketSphinxModels(Settings settings) : settings_(std::move(settings)) {
  PocketSphinxRecognizer::routeLogging(settings_.logToStderr);
  if (settings_.checker) check_ = std::make_unique<ModelCheck>(*settings_.checker);
  // Started last, so that check_ is already set when the first load reads it.
  loader_.runInThread("quorvel.models");
}

// Posted loads use this object, so the loader is stopped before any member goes.
PocketSphinxModels::~PocketSphinxModels() { loader_.stop(); }

std::optional<PocketSphinxModel> PocketSphinxModels::modelFor(
    const std::string& canonicalTag) const {
  // English has fixed paths that are not checked for existence here; missing files show up only
  // when the model is loaded.
  if (canonicalTag == kEnglishTag) {
    const auto english = settings_.englishModelDir / "en-us";
    diagnostics().info("speech", [&] { return "model for en-US: " + english.string(); });
    return PocketSphinxModel{english / "en-us", english / "en-us.lm.bin",
                             english / "cmudict-en-us.dict"};
  }
  if (!settings_.modelsRoot) {
    diagnostics().info("speech", [&] {
      return "no model folder for " + canonicalTag + ": QUORVEL_BRIDGE_SPEECH_MODELS is not set";
    });
    return std::nullopt;
  }
  const auto folder = *settings_.modelsRoot / canonicalTag;
  auto model = findModelInFolder(folder);
  diagnostics().info("speech", [&] {
    return "model for " + canonicalTag + " looked for in " + folder.string() + ": " +
           (model ? "found"
                  : "none (one acoustic model folder, one language model and one "
                    "dictionary needed)");
  });
  return model;
}

// Three answers: a recognizer that is ready, an empty result when the language has no model, or a
// null recognizer with true while it loads. The callback is used only in the last case, and gets
// null if the load fails.
SpeechRecognizers::Found PocketSphinxModels::forLanguage(const std::string& lang,
                                                         Loaded whenLoaded) {
  const auto tag = canonicalLanguageTag(lang);
  if (!tag) {
    diagnostics().info("speech", [&] { return "\"" + lang + "\" is no language identifier"; });
    return {};
  }
  if (auto recognizer = kept(*tag)) return {std::move(recognizer)};
  auto model = modelFor(*tag);
  if (!model) return {};
  // Everything but this is captured by value, since the task runs after the call has returned.
  loader_.post([this, tag = *tag, model = std::move(*model), whenLoaded = std::move(whenLoaded)] {
    whenLoaded(load(tag, model));
  });
  return {nullptr, true};
}

std::shared_ptr<PocketSphinxRecognizer> PocketSphinxModels::kept(const std::string& tag) {
  std::lock_guard lock(keptMutex_);
  const auto found = loaded_.find(tag);
  // Returns a shared pointer of the caller's own, usable after the lock is released.
  return found == loaded_.end() ? nullptr : found->second;
}

std::shared_ptr<PocketSphinxRecognizer> PocketSphinxModels::load(const std::string& tag,
                                                                 const PocketSphinxModel& model) {
  if (auto recognizer = kept(tag)) return recognizer;  // asked for again while it loaded
  // The trial comes before the load in this process, which a damaged model could end.
  if (check_ && !check_->passes(model)) {
    diagnostics().warning("speech", [&] { return "model for " + tag + " failed its trial load"; });
    return nullptr;
  }
  // A model that fails to load is not kept: it may be repaired or installed meanwhile.
  diagnostics().info("speech", [&] { return "loading the model for " + tag; });
  auto recognizer = PocketSphinxRecognizer::load(model, settings_.logToStderr);
  diagnostics().info(
      "speech", [&] { return "model for " + tag + (recognizer ? " loaded" : " did not load"); });
  if (recognizer) {
    // Locked only for the insertion, not during the load, so requests for other languages are not
    // held up meanwhile.
    std::lock_guard lock(keptMutex_);
    loaded_.emplace(tag, recognizer);
  }
  return recognizer;
}

}  // namespace quorvel::platform
