#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace korvanta::service {

// Session hashes and cookie ids come from the system's entropy through a DRBG.
class RandomSource
{
public:
    RandomSource();
    ~RandomSource();
    RandomSource(const RandomSource&) = delete;
    RandomSource& operator=(const RandomSource&) = delete;

    std::vector<unsigned char> bytes(std::size_t count);
    std::string hex(std::size_t byteCount);

private:
    std::mutex m_mutex;
    mbedtls_entropy_context m_entropy;
    mbedtls_ctr_drbg_context m_drbg;
};

} // namespace korvanta::service
