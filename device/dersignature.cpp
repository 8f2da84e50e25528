#include "device/dersignature.h"

#include <mbedtls/asn1write.h>
#include <mbedtls/bignum.h>

namespace device {

namespace {

constexpr size_t kHalf = kRawSignatureSize / 2;
// Two 33-byte INTEGERs with their headers and the SEQUENCE header: 72 bytes
// at most; the slack costs nothing.
constexpr size_t kDerRoom = 80;

struct Mpi
{
    mbedtls_mpi value;
    Mpi() { mbedtls_mpi_init(&value); }
    ~Mpi() { mbedtls_mpi_free(&value); }
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
};

} // namespace

bool EncodeDerSignature(const unsigned char (&raw)[kRawSignatureSize], std::vector<unsigned char>& out)
{
    Mpi r;
    Mpi s;
    if (mbedtls_mpi_read_binary(&r.value, raw, kHalf) != 0 ||
        mbedtls_mpi_read_binary(&s.value, raw + kHalf, kHalf) != 0)
        return false;
    // Zero is no valid r or s, and mbedtls_asn1_write_mpi would read past its
    // buffer for a zero-length value.
    if (mbedtls_mpi_cmp_int(&r.value, 0) == 0 || mbedtls_mpi_cmp_int(&s.value, 0) == 0)
        return false;

    // mbedTLS writes backwards from the end of the buffer.
    unsigned char buffer[kDerRoom];
    unsigned char* p = buffer + sizeof buffer;
    size_t length = 0;
    int written = mbedtls_asn1_write_mpi(&p, buffer, &s.value);
    if (written < 0)
        return false;
    length += static_cast<size_t>(written);
    written = mbedtls_asn1_write_mpi(&p, buffer, &r.value);
    if (written < 0)
        return false;
    length += static_cast<size_t>(written);
    written = mbedtls_asn1_write_len(&p, buffer, length);
    if (written < 0)
        return false;
    length += static_cast<size_t>(written);
    written = mbedtls_asn1_write_tag(&p, buffer, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    if (written < 0)
        return false;
    length += static_cast<size_t>(written);

    out.assign(p, p + length);
    return true;
}

} // namespace device
