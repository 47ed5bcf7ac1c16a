#include "truedepth/service_name.h"

namespace quorvel {
namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string serviceInstanceName(std::string_view name) {
  // The daemon takes the name as C text: what follows a NUL would be lost there, and the name
  // reported back would differ from the one asked for.
  name = name.substr(0, name.find('\0'));
  if (name.size() <= kMaxServiceNameBytes) return std::string(name);
  std::size_t cut = kMaxServiceNameBytes;
  // name[cut] is the first byte left out: back off while it continues the character before.
  while (cut > 0 && isContinuationByte(name[cut])) --cut;
  return std::string(name.substr(0, cut));
}

}  // namespace quorvel
