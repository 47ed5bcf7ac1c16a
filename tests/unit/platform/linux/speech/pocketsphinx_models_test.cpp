/*
 * Checks the way from a language tag to a speech model on disk: canonicalLanguageTag normalises or
 * refuses the text, findModelInFolder picks the three parts out of a folder, and
 * PocketSphinxModels chooses the folder for a language. The fixture builds throwaway trees of
 * one-byte files, so names and layout decide the outcome.
 */
#include "platform/linux/speech/pocketsphinx_models.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(CanonicalLanguageTag, OneSpellingPerLanguageAndNothingForOtherText) {
  // Accepted tags get hyphens, a lower-case language, a capitalised script and an upper-case
  // region: zh_hans_cn becomes zh-Hans-CN. Empty subtags, other separators and overlong subtags
  // are refused. The case with an embedded NUL passes its length of 5, as a plain literal would
  // end after "en" and look valid.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"en-US", "en-US"},
      {"en_us", "en-US"},
      {"EN-us", "en-US"},
      {"zh-CN", "zh-CN"},
      {"zh_hans_cn", "zh-Hans-CN"},
      {"es-419", "es-419"},
      {"de", "de"},
      {"", std::nullopt},
      {"..", std::nullopt},
      {"../en-US", std::nullopt},
      {"en/US", std::nullopt},
      {"en-", std::nullopt},
      {"-en", std::nullopt},
      {"en--US", std::nullopt},
      {"en US", std::nullopt},
      {"12-US", std::nullopt},
      {"en-toolongsubtag", std::nullopt},
      {std::string("en\0US", 5), std::nullopt},
  };
  for (const auto& [lang, expected] : cases) {
    EXPECT_EQ(canonicalLanguageTag(lang), expected) << lang;
  }
}

class ModelFolderTest : public ::testing::Test {
 protected:
  // The process id keeps parallel runs apart, and a tree left under the same id is removed first.
  ModelFolderTest()
      : root(fs::temp_directory_path() / ("quorvel-models-" + std::to_string(::getpid()))) {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~ModelFolderTest() override { fs::remove_all(root); }

  void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  // A complete model for the language, in the layout of a downloaded model.
  fs::path installModel(const std::string& lang) {
    const auto folder = root / lang;
    touch(folder / "zh_cn.cd_cont_5000" / "mdef");
    touch(folder / "zh_cn.lm.bin");
    touch(folder / "zh_cn.dic");
    // An unrelated file beside the parts must not disturb the search.
    touch(folder / "README");
    return folder;
  }

  fs::path root;
};

TEST_F(ModelFolderTest, FindsTheThreePartsOfAModel) {
  const auto folder = installModel("zh-CN");
  const auto model = findModelInFolder(folder);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->acousticModel, folder / "zh_cn.cd_cont_5000");
  EXPECT_EQ(model->languageModel, folder / "zh_cn.lm.bin");
  EXPECT_EQ(model->dictionary, folder / "zh_cn.dic");
}

TEST_F(ModelFolderTest, MissingOrAmbiguousPartsMeanNoModel) {
  EXPECT_FALSE(findModelInFolder(root / "absent"));

  const auto noAcoustic = root / "no-acoustic";
  touch(noAcoustic / "model" / "means");  // a folder without mdef is not an acoustic model
  touch(noAcoustic / "a.lm");
  touch(noAcoustic / "a.dict");
  EXPECT_FALSE(findModelInFolder(noAcoustic));

  const auto twoLanguageModels = installModel("two");
  // Now zh_cn.lm.bin and other.lm both qualify, and the answer is no model instead of a guess.
  touch(twoLanguageModels / "other.lm");
  EXPECT_FALSE(findModelInFolder(twoLanguageModels));

  const auto noDictionary = installModel("nodict");
  fs::remove(noDictionary / "zh_cn.dic");
  EXPECT_FALSE(findModelInFolder(noDictionary));
}

TEST_F(ModelFolderTest, LanguagesMapToTheEnglishModelOrTheirOwnFolder) {
  installModel("zh-CN");
  // The test creates nothing under /usr/share/english, yet en-US gets its path; the other
  // languages depend on a folder below root.
  PocketSphinxModels models({"/usr/share/english", root, false, std::nullopt});

  const auto english = models.modelFor("en-US");
  ASSERT_TRUE(english);
  EXPECT_EQ(english->languageModel, fs::path("/usr/share/english/en-us/en-us.lm.bin"));
  EXPECT_EQ(models.modelFor("zh-CN")->dictionary, root / "zh-CN" / "zh_cn.dic");
  EXPECT_FALSE(models.modelFor("fr-FR"));

  // Spellings that would reach outside the models folder have no recogniser at all.
  installModel("escape");
  // The spelling leads from root back to root/escape, where a complete model was just installed.
  // The refusal therefore comes from the tag itself and not from a missing folder.
  const auto escape = models.forLanguage("../" + root.filename().string() + "/escape", nullptr);
  EXPECT_FALSE(escape.recognizer);
  EXPECT_FALSE(escape.loading);

  // With no models folder configured, a language that has its own folder elsewhere finds nothing.
  PocketSphinxModels withoutFolder({"/usr/share/english", std::nullopt, false, std::nullopt});
  EXPECT_FALSE(withoutFolder.modelFor("zh-CN"));
}

}  // namespace
}  // namespace quorvel::platform
