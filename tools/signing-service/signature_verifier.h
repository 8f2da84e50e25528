#pragma once

#include <mbedtls/ecdsa.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvanta::service {

// Checks DER-encoded ECDSA signatures over a session hash against the token's
// public key.
class SignatureVerifier
{
public:
    // Accepts the forms people and tools have at hand: the 65-byte
    // uncompressed point (raw or hex, as a PKCS#11 CKA_EC_POINT holds it) or
    // a PEM/DER SubjectPublicKeyInfo (pkcs11-tool, openssl). Throws
    // std::runtime_error naming the file when none of them fits.
    static std::unique_ptr<SignatureVerifier> fromFile(const std::string& path);
    static std::unique_ptr<SignatureVerifier> fromBytes(const std::vector<unsigned char>& key);

    ~SignatureVerifier();
    SignatureVerifier(const SignatureVerifier&) = delete;
    SignatureVerifier& operator=(const SignatureVerifier&) = delete;

    bool verify(const std::vector<unsigned char>& hash, const std::vector<unsigned char>& derSignature);

private:
    SignatureVerifier();

    // mbedTLS fills the curve's comb table lazily on first use; one
    // verification at a time keeps that safe across listener threads.
    std::mutex m_mutex;
    mbedtls_ecdsa_context m_key;
};

} // namespace korvanta::service
