#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>

#include <cstddef>
#include <string>
#include <vector>

namespace standin {

struct Config;

// The token's P-256 key pair and the random generator it signs with.
class Key
{
public:
    Key();
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // The private scalar comes from the key file when it exists; otherwise it
    // is derived from the seed (and written to the key file when one is named).
    bool load(const Config& config, std::string& error);

    // The public point, uncompressed (0x04, X, Y) or compressed (0x02 or
    // 0x03 for Y's parity, X).
    std::vector<unsigned char> publicPoint(bool compressed = false) const;

    // The private scalar's point on P-384, uncompressed: the public key of a
    // token that shows a key of another curve. Empty when it cannot be made.
    std::vector<unsigned char> publicPointOnP384();

    // A self-signed X.509 certificate of the key (DER), empty when mbedTLS
    // cannot write one.
    std::vector<unsigned char> certificate();

    // ECDSA over the bytes as given (they are the hash): r then s, 32 bytes each.
    bool sign(const unsigned char* hash, size_t length, unsigned char (&signature)[64]);

private:
    mbedtls_entropy_context m_entropy;
    mbedtls_ctr_drbg_context m_drbg;
    mbedtls_ecp_group m_group;
    mbedtls_mpi m_private;
    mbedtls_ecp_point m_public;
};

} // namespace standin
