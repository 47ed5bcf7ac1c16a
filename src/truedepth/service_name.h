#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// DNS-SD carries an instance name as one DNS label (RFC 6763, section 4.1.1): at most this many
// bytes (RFC 1035, section 2.3.4).
inline constexpr std::size_t kMaxServiceNameBytes = 63;

// The name cut before its first NUL, if any, then to kMaxServiceNameBytes at a UTF-8 character
// boundary (a longer one would be refused and nothing advertised); other names unchanged.
std::string serviceInstanceName(std::string_view name);

}  // namespace quorvel
