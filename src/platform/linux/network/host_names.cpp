/*
 * Gathers the pretty name from the machine-info file and the kernel's host name, reading both
 * afresh on each call and keeping no state. A file that cannot be opened gives no pretty name, and
 * a failed kernel query gives an empty string.
 */
#include "platform/linux/network/host_names.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string_view>

namespace quorvel::platform {
namespace {

constexpr std::string_view kPrettyKey = "PRETTY_HOSTNAME=";

// A shell-style value: bare, or in single quotes (taken literally), or in double quotes (a
// backslash escapes the next character).
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string text;
    value = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Stepping past the backslash copies the escaped character as is, so a\"b becomes a"b; a
      // backslash that ends the value is kept.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      text += value[i];
    }
    return text;
  }
  return std::string(value);
}

std::optional<std::string> prettyHostName(const std::string& machineInfoPath) {
  std::ifstream file(machineInfoPath);
  std::optional<std::string> pretty;
  for (std::string line; std::getline(file, line);) {
    // A later assignment replaces an earlier one, as in a shell.
    if (line.starts_with(kPrettyKey))
      pretty = unquote(std::string_view(line).substr(kPrettyKey.size()));
  }
  return pretty;
}

std::string kernelHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

HostNames readHostNames(const std::string& machineInfoPath) {
  return {prettyHostName(machineInfoPath), kernelHostName()};
}

}  // namespace quorvel::platform
