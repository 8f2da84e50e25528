/*
 * Makes and uses one P-256 key pair with mbedTLS. load has to succeed before any other method is
 * called: it seeds the random generator, loads the curve, takes the private scalar from the key
 * file or the seed and computes the public point from it. The other methods then export the point,
 * wrap the pair in a certificate or sign with it. Signing, the certificate and the P-384 point
 * draw on the shared generator, so these methods are not const.
 */
#include "tools/qmod-standin/standin_key.h"

#include "tools/qmod-standin/standin_config.h"

#include <mbedtls/ecdsa.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

#include <fstream>

namespace standin {

namespace {

// The width in bytes of a P-256 scalar, of one coordinate, of r and s, and of a SHA-256 digest.
constexpr size_t kScalarSize = 32;
constexpr unsigned char kPersonalisation[] = "korvanta qmod stand-in";

// High half first and zeros kept, so 0x0a 0xff gives "0aff" and a scalar always fills 64 digits.
std::string toHex(const unsigned char* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i)
    {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0f];
    }
    return hex;
}

} // namespace

// Initialises every context, so the destructor may free them all even when load failed early or
// was never called.
Key::Key()
{
    mbedtls_entropy_init(&m_entropy);
    mbedtls_ctr_drbg_init(&m_drbg);
    mbedtls_ecp_group_init(&m_group);
    mbedtls_mpi_init(&m_private);
    mbedtls_ecp_point_init(&m_public);
}

Key::~Key()
{
    mbedtls_ecp_point_free(&m_public);
    mbedtls_mpi_free(&m_private);
    mbedtls_ecp_group_free(&m_group);
    mbedtls_ctr_drbg_free(&m_drbg);
    mbedtls_entropy_free(&m_entropy);
}

bool Key::load(const Config& config, std::string& error)
{
    // The generator comes first because the point multiplication below needs it. The length leaves
    // out the terminating zero of the personalisation string.
    if (mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy, kPersonalisation,
                              sizeof kPersonalisation - 1) != 0 ||
        mbedtls_ecp_group_load(&m_group, MBEDTLS_ECP_DP_SECP256R1) != 0)
    {
        error = "cannot set up the random generator or the curve";
        return false;
    }

    std::string hex;
    if (!config.keyFile.empty())
    {
        // A file that is missing or holds no text leaves hex empty, which leads to the seed. Only
        // the first word of the file is read.
        std::ifstream in(config.keyFile);
        if (in)
            in >> hex;
    }
    if (!hex.empty())
    {
        // The check demands a scalar from 1 to the group order minus 1, so zero or a too large
        // number is refused.
        if (mbedtls_mpi_read_string(&m_private, 16, hex.c_str()) != 0 ||
            mbedtls_ecp_check_privkey(&m_group, &m_private) != 0)
        {
            error = "the key file holds no P-256 private key: " + config.keyFile;
            return false;
        }
    }
    else
    {
        // Deterministic: the same seed gives the same key in every run.
        unsigned char digest[kScalarSize];
        // The last argument 0 selects SHA-256; 1 would be SHA-224.
        mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(config.seed.data()), config.seed.size(), digest, 0);
        // A 256-bit digest can reach or exceed the group order, so it is reduced modulo N; the
        // check then rules out zero.
        if (mbedtls_mpi_read_binary(&m_private, digest, sizeof digest) != 0 ||
            mbedtls_mpi_mod_mpi(&m_private, &m_private, &m_group.N) != 0 ||
            mbedtls_ecp_check_privkey(&m_group, &m_private) != 0)
        {
            error = "the seed gives no usable key";
            return false;
        }
        if (!config.keyFile.empty())
        {
            unsigned char scalar[kScalarSize];
            mbedtls_mpi_write_binary(&m_private, scalar, sizeof scalar);
            std::ofstream out(config.keyFile);
            out << toHex(scalar, sizeof scalar) << '\n';
            // Catches a file that could not be opened, for instance in a directory that does not
            // exist.
            if (!out)
            {
                error = "cannot write the key file " + config.keyFile;
                return false;
            }
        }
    }
    // Public point = scalar times generator, needed whichever way the scalar came. The random
    // function blinds the calculation and does not change its result.
    if (mbedtls_ecp_mul(&m_group, &m_public, &m_private, &m_group.G, mbedtls_ctr_drbg_random, &m_drbg) != 0)
    {
        error = "cannot compute the public key";
        return false;
    }
    return true;
}

std::vector<unsigned char> Key::publicPoint(bool compressed) const
{
    // Room for the longer form, 1 + 32 + 32 = 65 bytes; the compressed form is cut to 33 below.
    std::vector<unsigned char> point(1 + 2 * kScalarSize);
    size_t length = 0;
    mbedtls_ecp_point_write_binary(&m_group, &m_public,
                                   compressed ? MBEDTLS_ECP_PF_COMPRESSED : MBEDTLS_ECP_PF_UNCOMPRESSED, &length,
                                   point.data(), point.size());
    point.resize(length);
    return point;
}

std::vector<unsigned char> Key::publicPointOnP384()
{
    // Local contexts, because m_group and m_public have to stay on P-256 for signing.
    mbedtls_ecp_group group;
    mbedtls_ecp_point point;
    mbedtls_ecp_group_init(&group);
    mbedtls_ecp_point_init(&point);
    // A P-256 scalar is below P-384's order, so it is a P-384 private key as it is.
    std::vector<unsigned char> octets(1 + 2 * 48);
    size_t length = 0;
    if (mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP384R1) != 0 ||
        mbedtls_ecp_mul(&group, &point, &m_private, &group.G, mbedtls_ctr_drbg_random, &m_drbg) != 0 ||
        mbedtls_ecp_point_write_binary(&group, &point, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, octets.data(),
                                       octets.size()) != 0)
        length = 0;
    // 97 octets on success, 1 + 48 + 48, and none after any failure. Both ways reach the frees
    // below.
    octets.resize(length);
    mbedtls_ecp_point_free(&point);
    mbedtls_ecp_group_free(&group);
    return octets;
}

std::vector<unsigned char> Key::certificate()
{
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    mbedtls_x509write_cert writer;
    mbedtls_x509write_crt_init(&writer);
    mbedtls_mpi serial;
    mbedtls_mpi_init(&serial);
    std::vector<unsigned char> der(2048);
    // Stays negative when a step of the setup fails, so the buffer is emptied at the end.
    int written = -1;
    // The pair is copied into pk, which owns its copy: mbedtls_pk_free then leaves the members of
    // Key alone.
    if (mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) == 0 &&
        mbedtls_ecp_group_copy(&mbedtls_pk_ec(pk)->grp, &m_group) == 0 &&
        mbedtls_mpi_copy(&mbedtls_pk_ec(pk)->d, &m_private) == 0 &&
        mbedtls_ecp_copy(&mbedtls_pk_ec(pk)->Q, &m_public) == 0 && mbedtls_mpi_lset(&serial, 1) == 0 &&
        mbedtls_x509write_crt_set_serial(&writer, &serial) == 0 &&
        mbedtls_x509write_crt_set_validity(&writer, "20260101000000", "20460101000000") == 0 &&
        mbedtls_x509write_crt_set_subject_name(&writer, "CN=korvanta") == 0 &&
        mbedtls_x509write_crt_set_issuer_name(&writer, "CN=korvanta") == 0)
    {
        mbedtls_x509write_crt_set_version(&writer, MBEDTLS_X509_CRT_VERSION_3);
        mbedtls_x509write_crt_set_md_alg(&writer, MBEDTLS_MD_SHA256);
        // Subject and issuer share the key as well as the name, which makes the certificate
        // self-signed.
        mbedtls_x509write_crt_set_subject_key(&writer, &pk);
        mbedtls_x509write_crt_set_issuer_key(&writer, &pk);
        // The writer fills the buffer from its end.
        written = mbedtls_x509write_crt_der(&writer, der.data(), der.size(), mbedtls_ctr_drbg_random, &m_drbg);
    }
    // With 300 bytes written, the first 1748 of the 2048 are dropped and the certificate starts at
    // index 0.
    if (written > 0)
        der.erase(der.begin(), der.end() - written);
    else
        der.clear();
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&writer);
    mbedtls_pk_free(&pk);
    return der;
}

bool Key::sign(const unsigned char* hash, size_t length, unsigned char (&signature)[64])
{
    mbedtls_mpi r;
    mbedtls_mpi s;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    // Writing r and s at fixed width pads short numbers with leading zeros, so s always starts at
    // byte 32. The chain stops at the first failure, and r and s are freed either way.
    const bool ok =
        mbedtls_ecdsa_sign(&m_group, &r, &s, &m_private, hash, length, mbedtls_ctr_drbg_random, &m_drbg) == 0 &&
        mbedtls_mpi_write_binary(&r, signature, kScalarSize) == 0 &&
        mbedtls_mpi_write_binary(&s, signature + kScalarSize, kScalarSize) == 0;
    mbedtls_mpi_free(&s);
    mbedtls_mpi_free(&r);
    return ok;
}

} // namespace standin
