/*
 * Checks how a machine's display name is read from a machine-info style file and which of two
 * names is used. Each sample text passes through a real temporary file into readHostNames, while
 * computerName is tested apart from it on hand-built pairs.
 */
#include "platform/linux/network/host_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "truedepth/computer_name.h"

namespace quorvel::test {
namespace {

// Owns a temporary file with a unique name; the destructor unlinks it, so the path can be read
// only while the object lives.
class MachineInfo {
 public:
  explicit MachineInfo(const std::string& text) {
    char pattern[] = "/tmp/quorvel-machine-info-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ::close(fd);
    path = pattern;
    std::ofstream(path) << text;
  }
  ~MachineInfo() { ::unlink(path.c_str()); }
  std::string path;
};

TEST(HostNamesTest, PrettyNameIsReadInEveryQuotingStyle) {
  // A key with an empty value gives an empty string, while an absent key gives nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"PRETTY_HOSTNAME=Desk\n", "Desk"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Lena's \\\"Mac\\\"\"\n", "Lena's \"Mac\""},
      {"PRETTY_HOSTNAME='工作室 电脑'\n", "工作室 电脑"},
      {"PRETTY_HOSTNAME=\n", ""},
      {"DEPLOYMENT=production\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    MachineInfo file(text);
    EXPECT_EQ(platform::readHostNames(file.path).pretty, expected) << text;
  }
  EXPECT_EQ(platform::readHostNames("/nonexistent/machine-info").pretty, std::nullopt);
  EXPECT_FALSE(platform::readHostNames("/nonexistent/machine-info").host.empty());
}

TEST(ComputerNameTest, PrettyNameElseHostName) {
  EXPECT_EQ(computerName({"Desk", "desk-01"}), "Desk");
  // An empty pretty name counts as none, just like nullopt below.
  EXPECT_EQ(computerName({"", "desk-01"}), "desk-01");
  EXPECT_EQ(computerName({std::nullopt, "desk-01"}), "desk-01");
}

}  // namespace
}  // namespace quorvel::test
