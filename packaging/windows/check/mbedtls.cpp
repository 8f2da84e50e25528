// The prefix's mbedTLS: an ECDSA P-256 key made from Windows' entropy signs a
// SHA-256 hash, and the signature verifies; a changed hash does not.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>
#include <mbedtls/sha256.h>
#include <mbedtls/version.h>

#include <cstdio>
#include <cstdlib>

int main()
{
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ecdsa_context key;
    // All three contexts are initialised before anything can fail, so the free calls at the end
    // are valid wherever the chain below stops.
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_ecdsa_init(&key);

    unsigned char hash[32];
    const unsigned char message[] = "a document";
    // The signature is DER-encoded and its length varies, so the buffer has the largest size and
    // signatureLength tells how much of it counts.
    unsigned char signature[MBEDTLS_ECDSA_MAX_LEN];
    size_t signatureLength = 0;
    // Each step returns 0 on success and needs the one before it, so the chain stops at the first
    // failure. The message is hashed without its terminator, 10 bytes, and the last 0 selects
    // SHA-256 rather than SHA-224.
    bool ok = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0) == 0 &&
              mbedtls_ecdsa_genkey(&key, MBEDTLS_ECP_DP_SECP256R1, mbedtls_ctr_drbg_random, &drbg) == 0 &&
              mbedtls_sha256_ret(message, sizeof message - 1, hash, 0) == 0 &&
              mbedtls_ecdsa_write_signature(&key, MBEDTLS_MD_SHA256, hash, sizeof hash, signature, &signatureLength,
                                            mbedtls_ctr_drbg_random, &drbg) == 0 &&
              mbedtls_ecdsa_read_signature(&key, hash, sizeof hash, signature, signatureLength) == 0;
    hash[0] ^= 1;
    // Verification must now fail for the same signature; the ok in front keeps this from running
    // when no signature was made.
    ok = ok && mbedtls_ecdsa_read_signature(&key, hash, sizeof hash, signature, signatureLength) != 0;

    mbedtls_ecdsa_free(&key);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    std::printf("%s: mbedTLS %s, ECDSA P-256 sign and verify\n", ok ? "ok" : "FAILED", MBEDTLS_VERSION_STRING);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
