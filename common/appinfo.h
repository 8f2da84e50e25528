#pragma once

// Fixed facts about the application.
namespace appinfo {

inline constexpr const char* kName = "Korvanta Signer";
// The start-up record names the short version; the update check and the About
// box use the full one.
inline constexpr const char* kStartupVersion = "1.4";
inline constexpr unsigned kVersionMajor = 1;
inline constexpr unsigned kVersionMinor = 4;
inline constexpr unsigned kVersionPatch = 1;
// Identifier sent to the service's update check.
inline constexpr const char* kAppId = "signer";

} // namespace appinfo
