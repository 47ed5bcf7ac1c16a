#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "speech/speech_recognizer.h"

namespace quorvel::platform {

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
// any other language from <modelsRoot>/<language>/. A model loads on first use and is kept.
class PocketSphinxModels final : public SpeechRecognizers {
 public:
  struct Settings {
    std::filesystem::path englishModelDir;            // holds en-us/, en-us.lm.bin, ...
    std::optional<std::filesystem::path> modelsRoot;  // QUORVEL_BRIDGE_SPEECH_MODELS
    bool logToStderr = false;                         // QUORVEL_BRIDGE_SPEECH_LOG=1
  };
  // The settings of this process: its environment and the installed English model.
  static Settings settingsFromEnvironment();

  explicit PocketSphinxModels(Settings settings);
  ~PocketSphinxModels() override;

  std::shared_ptr<SpeechRecognizer> forLanguage(const std::string& lang) override;
  std::optional<PocketSphinxModel> modelFor(const std::string& canonicalTag) const;

 private:
  Settings settings_;
  std::map<std::string, std::shared_ptr<PocketSphinxRecognizer>> loaded_;
};

}  // namespace quorvel::platform
