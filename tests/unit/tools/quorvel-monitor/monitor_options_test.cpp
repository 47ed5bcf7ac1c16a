/*
 * Checks how the monitor's command line becomes options, a help request or an error message, and
 * how the locale settings choose the language of notices. The parse helper builds an argument
 * vector from plain words, and the tests look at which alternative of the returned variant they
 * get. The locale cases pass their values in directly, so the environment of the test run plays no
 * part.
 */
#include "monitor_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::monitor {
namespace {

std::variant<Options, ShowHelp, std::string> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "quorvel-monitor");
  std::vector<char*> argv;
  // By reference, since argv must point into the strings of words themselves; pointers into copies
  // would dangle.
  for (auto& word : words) argv.push_back(word.data());
  return parseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(MonitorOptions, ValuesAndDefaults) {
  const auto defaults = std::get<Options>(parse({}));
  EXPECT_FALSE(defaults.bridge.has_value());
  EXPECT_EQ(defaults.session.port, 47650);
  EXPECT_FALSE(defaults.session.name.has_value());
  EXPECT_EQ(defaults.session.lang, "en-US");

  const auto given = std::get<Options>(parse({"--bridge", "/opt/b", "--port", "0", "--name", "Desk",
                                              "--lang", "zh-CN", "--port", "65535"}));
  EXPECT_EQ(given.bridge, "/opt/b");
  // A repeated option takes its last value. Port 0 is accepted on the way, or parse would have
  // returned an error.
  EXPECT_EQ(given.session.port, 65535);
  EXPECT_EQ(given.session.name, "Desk");
  EXPECT_EQ(given.session.lang, "zh-CN");
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse({"--port", "1", "--help"})));
}

TEST(MonitorOptions, MistakesAreNamed) {
  // 65536 is one past the highest port. An option without its value, an unknown option and a stray
  // word are mistakes too.
  const std::vector<std::vector<std::string>> wrong{
      {"--port", "65536"}, {"--port", "-1"}, {"--port", "12a"}, {"--port", ""},
      {"--port"},          {"--bridge"},     {"--verbose"},     {"extra"},
  };
  for (const auto& words : wrong) {
    const auto result = parse(words);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << words[0];
    // The message has to name the option or stray word itself, not just the bad value.
    EXPECT_NE(std::get<std::string>(result).find(words[0]), std::string::npos)
        << std::get<std::string>(result);
  }
}

// The first set and non-empty of LC_ALL, LC_MESSAGES and LANG decides, as for any program.
TEST(MonitorOptions, NoticesAreChineseOnlyInAChineseLocale) {
  // A member left out is unset, unlike one set to "", yet both are passed over.
  const struct {
    MessageLocale locale;
    bool chinese;
  } cases[] = {
      {{}, false},
      {{.lang = "zh_CN.UTF-8"}, true},
      {{.lang = "zh_TW.UTF-8"}, true},
      {{.lang = "en_US.UTF-8"}, false},
      {{.lang = "C.UTF-8"}, false},
      {{.messages = "zh_CN.UTF-8", .lang = "en_US.UTF-8"}, true},
      {{.all = "en_GB.UTF-8", .messages = "zh_CN.UTF-8"}, false},
      {{.all = "", .messages = "", .lang = "zh_CN"}, true},
      {{.all = "zh_CN.UTF-8", .lang = "C"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefersChinese(c.locale), c.chinese)
        << c.locale.all.value_or("-") << " " << c.locale.messages.value_or("-") << " "
        << c.locale.lang.value_or("-");
  }
}

}  // namespace
}  // namespace quorvel::monitor
