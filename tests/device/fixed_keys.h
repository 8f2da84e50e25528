#pragma once

// Fixed P-256 private keys (hex scalars) for the key forms a token may give
// its public key in. Both public X start with 0x3F: the bare point then
// begins 04 3F, which is also how a DER OCTET STRING of 63 bytes begins, and
// 63 bytes are exactly what follows. Their Y differ in parity, so their
// compressed points start 03 and 02.

namespace testutil {

inline constexpr const char* kKeyX3FOddY = "b459fb9ac9b05ce4be09383e8cbc9ac051d7eba045ccb9c2f7758fa5c5e79a3a";
inline constexpr const char* kKeyX3FEvenY = "e470e59257a10cbe3fdd553e8b74f0e8ee5bfcc85f8f7247fb3ba5c0d62a02d3";

} // namespace testutil
