#pragma once

#include <optional>
#include <string>

namespace quorvel {

struct HostNames {
  std::optional<std::string> pretty;  // the user-visible name, when one is set
  std::string host;                   // the network host name
};

// The name the host is advertised under by default: the pretty name, else the host name.
std::string computerName(const HostNames& names);

}  // namespace quorvel
