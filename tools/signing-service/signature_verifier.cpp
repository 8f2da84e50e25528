/*
 * Loads a public key and checks DER-encoded ECDSA signatures against it. fromFile() reads the file
 * and hands its bytes to fromBytes(), which tries a raw or hex P-256 point first, then a PEM or
 * DER key, and throws when none fits. The key ends up in m_key of a new object, where verify()
 * uses it under the mutex.
 */
#include "tools/signing-service/signature_verifier.h"

#include <mbedtls/pk.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace korvanta::service {
namespace {

constexpr std::size_t kPointSize = 65; // 0x04 || X || Y on P-256

// Hex of the point as people paste it: case-insensitive, white space between digits allowed.
bool decodeHexPoint(const std::vector<unsigned char>& text, std::vector<unsigned char>& out)
{
    std::string digits;
    for (unsigned char c : text)
    {
        if (std::isspace(c))
            continue;
        if (!std::isxdigit(c))
            return false;
        digits += static_cast<char>(c);
    }
    // A 65-byte point needs 130 digits. Text with a 0x prefix has already failed above, since x is
    // no hex digit.
    if (digits.size() != 2 * kPointSize)
        return false;
    // Nothing is written to out before both checks have passed. fromBytes() relies on this: it
    // ignores the result and tests whether its vector is still empty.
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

} // namespace

SignatureVerifier::SignatureVerifier()
{
    mbedtls_ecdsa_init(&m_key);
}

SignatureVerifier::~SignatureVerifier()
{
    mbedtls_ecdsa_free(&m_key);
}

std::unique_ptr<SignatureVerifier> SignatureVerifier::fromFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("--public-key " + path + ": the file cannot be read");
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try
    {
        return fromBytes(bytes);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error("--public-key " + path + ": " + e.what());
    }
}

std::unique_ptr<SignatureVerifier> SignatureVerifier::fromBytes(const std::vector<unsigned char>& key)
{
    std::unique_ptr<SignatureVerifier> verifier(new SignatureVerifier());
    std::vector<unsigned char> point;
    if (key.size() == kPointSize && key[0] == 0x04)
        point = key;
    else
        decodeHexPoint(key, point);

    if (!point.empty())
    {
        auto& ctx = verifier->m_key;
        // The group must be loaded before the point can be read into Q. The last check refuses
        // coordinates that do not lie on the curve.
        if (mbedtls_ecp_group_load(&ctx.grp, MBEDTLS_ECP_DP_SECP256R1) != 0 ||
            mbedtls_ecp_point_read_binary(&ctx.grp, &ctx.Q, point.data(), point.size()) != 0 ||
            mbedtls_ecp_check_pubkey(&ctx.grp, &ctx.Q) != 0)
            throw std::runtime_error("the 65 bytes are not a point on P-256");
        return verifier;
    }

    // PEM parsing wants the terminating NUL counted in the length.
    std::vector<unsigned char> buffer(key);
    buffer.push_back('\0');
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    int rc = mbedtls_pk_parse_public_key(&pk, buffer.data(), buffer.size());
    if (rc != 0) // DER must be given without the extra byte
        rc = mbedtls_pk_parse_public_key(&pk, key.data(), key.size());
    if (rc != 0 || !mbedtls_pk_can_do(&pk, MBEDTLS_PK_ECDSA))
    {
        mbedtls_pk_free(&pk);
        throw std::runtime_error(rc != 0 ? "neither a 65-byte P-256 point (raw or hex) nor a PEM/DER public key"
                                         : "the public key is not an EC key");
    }
    // This copies the group and the point into m_key, so pk can be freed straight after, whatever
    // the result.
    rc = mbedtls_ecdsa_from_keypair(&verifier->m_key, mbedtls_pk_ec(pk));
    mbedtls_pk_free(&pk);
    if (rc != 0)
        throw std::runtime_error("the EC key cannot be used");
    return verifier;
}

bool SignatureVerifier::verify(const std::vector<unsigned char>& hash, const std::vector<unsigned char>& derSignature)
{
    if (hash.empty() || derSignature.empty())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Malformed DER and a signature that does not match both give a non-zero code, hence false.
    return mbedtls_ecdsa_read_signature(&m_key, hash.data(), hash.size(), derSignature.data(), derSignature.size()) ==
           0;
}

} // namespace korvanta::service
