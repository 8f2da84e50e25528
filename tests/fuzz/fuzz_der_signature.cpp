// The module's raw r and s into DER, read back by mbedTLS's own parser.
#include "device/dersignature.h"

#include <mbedtls/asn1.h>
#include <mbedtls/bignum.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool IsZero(const unsigned char* half)
{
    for (size_t i = 0; i < device::kRawSignatureSize / 2; ++i)
        if (half[i] != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The leading 64 bytes are the signature: an input of any other length
    // would only be turned away, and most of what the fuzzer makes is longer.
    if (size < device::kRawSignatureSize)
        return 0;
    unsigned char raw[device::kRawSignatureSize];
    std::memcpy(raw, data, sizeof raw);
    const unsigned char* rawS = raw + sizeof raw / 2;

    std::vector<unsigned char> der = {0xde, 0xad};
    if (!device::EncodeDerSignature(raw, der))
    {
        // Zero is the only value that may be refused.
        if (!IsZero(raw) && !IsZero(rawS))
            std::abort();
        return 0;
    }
    if (der.size() > 72)
        std::abort();

    // r and s as read back, then as they were in the raw signature.
    mbedtls_mpi values[4];
    for (mbedtls_mpi& value : values)
        mbedtls_mpi_init(&value);
    unsigned char* p = der.data();
    const unsigned char* end = der.data() + der.size();
    size_t length = 0;
    const bool same = mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) == 0 &&
                      p + length == end && mbedtls_asn1_get_mpi(&p, end, &values[0]) == 0 &&
                      mbedtls_asn1_get_mpi(&p, end, &values[1]) == 0 && p == end &&
                      mbedtls_mpi_read_binary(&values[2], raw, sizeof raw / 2) == 0 &&
                      mbedtls_mpi_read_binary(&values[3], rawS, sizeof raw / 2) == 0 &&
                      mbedtls_mpi_cmp_mpi(&values[0], &values[2]) == 0 &&
                      mbedtls_mpi_cmp_mpi(&values[1], &values[3]) == 0;
    for (mbedtls_mpi& value : values)
        mbedtls_mpi_free(&value);
    if (!same)
        std::abort();
    return 0;
}
