#pragma once

#include <cstddef>
#include <vector>

namespace device {

// Size of the module's raw ECDSA signature on P-256: r then s, 32 bytes each,
// unsigned big-endian.
inline constexpr size_t kRawSignatureSize = 64;

// Writes the DER ECDSA-Sig-Value (SEQUENCE of INTEGER r, INTEGER s) of the raw
// signature into out, replacing its content. False when mbedTLS cannot read
// or write it; out is then unspecified.
bool EncodeDerSignature(const unsigned char (&raw)[kRawSignatureSize], std::vector<unsigned char>& out);

} // namespace device
