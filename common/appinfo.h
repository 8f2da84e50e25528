#pragma once

#include "common/version.h"

// Fixed facts about the application.
namespace appinfo {

inline constexpr const char* kName = "Korvanta Signer";
// The version comes from the build (one number for the whole tree). The
// update check sends the full text, the About box shows its three parts, and
// the start-up record names the short "major.minor" form.
inline constexpr const char* kVersion = KORVANTA_VERSION;
inline constexpr unsigned kVersionMajor = KORVANTA_VERSION_MAJOR;
inline constexpr unsigned kVersionMinor = KORVANTA_VERSION_MINOR;
inline constexpr unsigned kVersionPatch = KORVANTA_VERSION_PATCH;
#define KORVANTA_STRINGIFY_(x) #x
#define KORVANTA_STRINGIFY(x) KORVANTA_STRINGIFY_(x)
inline constexpr const char* kStartupVersion =
    KORVANTA_STRINGIFY(KORVANTA_VERSION_MAJOR) "." KORVANTA_STRINGIFY(KORVANTA_VERSION_MINOR);
#undef KORVANTA_STRINGIFY
#undef KORVANTA_STRINGIFY_
// Identifier sent to the service's update check.
inline constexpr const char* kAppId = "signer";

} // namespace appinfo
