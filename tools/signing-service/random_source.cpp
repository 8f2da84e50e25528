/*
 * Produces random bytes, raw or as hex text, from an mbedTLS CTR-DRBG. The constructor seeds the
 * generator from the entropy context, bytes() draws from it under the mutex, and hex() spells out
 * what bytes() returns.
 */
#include "tools/signing-service/random_source.h"

#include <stdexcept>

namespace korvanta::service {

RandomSource::RandomSource()
{
    mbedtls_entropy_init(&m_entropy);
    mbedtls_ctr_drbg_init(&m_drbg);
    static const char personal[] = "korvanta-reference-service";
    if (mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy,
                              reinterpret_cast<const unsigned char*>(personal), sizeof personal - 1) != 0)
    {
        // The destructor does not run when a constructor throws, so both contexts are released
        // here.
        mbedtls_ctr_drbg_free(&m_drbg);
        mbedtls_entropy_free(&m_entropy);
        throw std::runtime_error("the random generator cannot be seeded");
    }
}

RandomSource::~RandomSource()
{
    mbedtls_ctr_drbg_free(&m_drbg);
    mbedtls_entropy_free(&m_entropy);
}

std::vector<unsigned char> RandomSource::bytes(std::size_t count)
{
    std::vector<unsigned char> out(count);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (count && mbedtls_ctr_drbg_random(&m_drbg, out.data(), out.size()) != 0)
        throw std::runtime_error("the random generator failed");
    return out;
}

std::string RandomSource::hex(std::size_t byteCount)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes(byteCount))
    {
        // The high nibble goes first: 0x3f becomes "3f", two characters per byte.
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

} // namespace korvanta::service
