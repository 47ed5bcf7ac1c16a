/*
 * Compile-time constants with the bridge's display name and version text.
 */
#pragma once

namespace quorvel {

inline constexpr const char* kBridgeName = "Quorvel Bridge";
inline constexpr const char* kBridgeVersion = "0.1.0";

}  // namespace quorvel
