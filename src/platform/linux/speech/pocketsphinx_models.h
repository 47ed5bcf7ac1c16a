#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "loop/asio_loop.h"
#include "speech/speech_recognizer.h"

namespace quorvel::platform {

class ModelCheck;
class PocketSphinxRecognizer;

// The three files a PocketSphinx decoder needs.
struct PocketSphinxModel {
  std::filesystem::path acousticModel;  // a folder holding "mdef" and the model's parameters
  std::filesystem::path languageModel;  // .lm, .lm.bin or .lm.dmp
  std::filesystem::path dictionary;     // .dict or .dic
};

// A language identifier in one spelling: subtags split by '-' or '_', the language in lower
// case, a script in title case, a region in upper case ("en_us" -> "en-US"). Nothing for text
// that is not such an identifier, so it can safely name a folder.
std::optional<std::string> canonicalLanguageTag(std::string_view lang);

// The model in a folder that holds exactly one acoustic model folder, one language model and
// one dictionary; nothing otherwise.
std::optional<PocketSphinxModel> findModelInFolder(const std::filesystem::path& folder);

// Recognisers by language: "en-US" from the model the system's English package installs,
// any other language from <modelsRoot>/<language>/. A model loads on first use, on a thread
// of its own (loading takes most of a second), and is kept.
class PocketSphinxModels final : public SpeechRecognizers {
 public:
  struct Settings {
    std::filesystem::path englishModelDir;            // holds en-us/, en-us.lm.bin, ...
    std::optional<std::filesystem::path> modelsRoot;  // QUORVEL_BRIDGE_SPEECH_MODELS
    bool logToStderr = false;                         // QUORVEL_BRIDGE_SPEECH_LOG=1
    // The program that checks a model in a child process before it is loaded here (this
    // executable, see model_check.h); none loads models unchecked.
    std::optional<std::filesystem::path> checker;
  };
  // The installed English model only, PocketSphinx's messages to the diagnostics.
  static Settings installedSettings();

  explicit PocketSphinxModels(Settings settings);
  ~PocketSphinxModels() override;

  // Any thread; `whenLoaded` runs on the loading thread.
  Found forLanguage(const std::string& lang, Loaded whenLoaded) override;
  std::optional<PocketSphinxModel> modelFor(const std::string& canonicalTag) const;

 private:
  std::shared_ptr<PocketSphinxRecognizer> kept(const std::string& tag);
  std::shared_ptr<PocketSphinxRecognizer> load(const std::string& tag,
                                               const PocketSphinxModel& model);

  Settings settings_;
  std::mutex keptMutex_;  // loaded_ is read by callers and filled by the loading thread
  std::map<std::string, std::shared_ptr<PocketSphinxRecognizer>> loaded_;
  std::unique_ptr<ModelCheck> check_;  // loading thread only
  // Loads one model at a time, so a language asked for twice loads once. Last: it stops first.
  AsioLoop loader_;
};

}  // namespace quorvel::platform
