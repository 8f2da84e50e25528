/*
 * Makes a throwaway P-256 key pair with mbedTLS, exports its public half, signs hashes with it,
 * and writes byte files for tests. The entropy source seeds a random generator that makes the key
 * and is drawn on again by each signature, so all three contexts live as long as the object.
 */
#include "tests/service/test_key.h"

#include "tests/common/testutil.h"

#include <mbedtls/ecdsa.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace testutil {

TestKey::TestKey()
{
    mbedtls_entropy_init(&m_entropy);
    mbedtls_ctr_drbg_init(&m_drbg);
    mbedtls_pk_init(&m_pk);
    // The order matters, and || stops at the first failure: the generator needs its seed before it
    // makes the key, and mbedtls_pk_ec has a key pair to fill only after the setup.
    if (mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy, nullptr, 0) != 0 ||
        mbedtls_pk_setup(&m_pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) != 0 ||
        mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(m_pk), mbedtls_ctr_drbg_random, &m_drbg) != 0)
        throw std::runtime_error("cannot generate a P-256 key");
}

TestKey::~TestKey()
{
    mbedtls_pk_free(&m_pk);
    mbedtls_ctr_drbg_free(&m_drbg);
    mbedtls_entropy_free(&m_entropy);
}

std::vector<unsigned char> TestKey::publicPoint() const
{
    const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(m_pk);
    // One format byte and two 32-byte coordinates make 65.
    std::vector<unsigned char> out(65);
    size_t len = 0;
    mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &len, out.data(), out.size());
    out.resize(len);
    return out;
}

std::vector<unsigned char> TestKey::publicDer() const
{
    std::vector<unsigned char> buffer(512);
    // mbedtls_pk_write_pubkey_der writes at the end of the buffer.
    const int len = mbedtls_pk_write_pubkey_der(const_cast<mbedtls_pk_context*>(&m_pk), buffer.data(), buffer.size());
    if (len <= 0)
        throw std::runtime_error("cannot write the public key");
    // A 91-byte key fills indexes 421 to 511 of the 512, so the result is the buffer's tail.
    return std::vector<unsigned char>(buffer.end() - len, buffer.end());
}

std::string TestKey::publicPem() const
{
    std::vector<unsigned char> buffer(1024);
    if (mbedtls_pk_write_pubkey_pem(const_cast<mbedtls_pk_context*>(&m_pk), buffer.data(), buffer.size()) != 0)
        throw std::runtime_error("cannot write the public key");
    return reinterpret_cast<const char*>(buffer.data());
}

std::vector<unsigned char> TestKey::sign(const std::vector<unsigned char>& hash)
{
    std::vector<unsigned char> sig(MBEDTLS_ECDSA_MAX_LEN);
    size_t len = 0;
    if (mbedtls_ecdsa_write_signature(mbedtls_pk_ec(m_pk), MBEDTLS_MD_SHA256, hash.data(), hash.size(), sig.data(),
                                      &len, mbedtls_ctr_drbg_random, &m_drbg) != 0)
        throw std::runtime_error("cannot sign");
    // The DER integers r and s vary in length, so the signature is cut to what was written.
    sig.resize(len);
    return sig;
}

std::string writeTempFile(const std::string& name, const std::vector<unsigned char>& bytes)
{
    // One folder for the test program, removed with everything in it when
    // the program ends.
    static const testutil::TempDir folder("service");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string file = std::string(info ? info->name() : "x") + "-" + name;
    // Parameterized tests have a slash in their names, which would be taken for a folder:
    // "signs/idle" becomes "signs_idle".
    for (auto& c : file)
        if (c == '/')
            c = '_';
    const std::string path = folder.str() + "/" + file;
    // The same name in the same test replaces the earlier file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace testutil
