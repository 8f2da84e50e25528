#pragma once

#include <cstddef>

// The document hash that the service hands out and the device signs: a
// SHA-256 digest. Anything of another length is refused, never padded.
inline constexpr std::size_t kDocumentHashSize = 32;
