#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>

#include <string>
#include <vector>

namespace testutil {

// A fresh P-256 key pair, standing in for the key on the user's token.
class TestKey
{
public:
    TestKey();
    ~TestKey();
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    std::vector<unsigned char> publicPoint() const; // 0x04 || X || Y, as CKA_EC_POINT holds it
    std::vector<unsigned char> publicDer() const;   // SubjectPublicKeyInfo
    std::string publicPem() const;
    // DER-encoded ECDSA signature over the hash, as the client uploads it.
    std::vector<unsigned char> sign(const std::vector<unsigned char>& hash);

private:
    mbedtls_entropy_context m_entropy;
    mbedtls_ctr_drbg_context m_drbg;
    mbedtls_pk_context m_pk;
};

// Writes the bytes to a new file under the test's temporary folder and returns its path.
std::string writeTempFile(const std::string& name, const std::vector<unsigned char>& bytes);

} // namespace testutil
