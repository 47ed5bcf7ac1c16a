/*
 * Treats an empty pretty name as unset, falling back to host.
 */
#include "truedepth/computer_name.h"

namespace quorvel {

std::string computerName(const HostNames& names) {
  if (names.pretty && !names.pretty->empty()) return *names.pretty;
  return names.host;
}

}  // namespace quorvel
