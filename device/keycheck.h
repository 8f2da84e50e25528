#pragma once

#include "device/dersignature.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <vector>

class QmodContext;
class QmodSession;

// A signature is checked on this machine before it leaves: against the key
// that the token itself shows for the signing key, so that a module that
// signed something else, or with another key, is caught before the service
// sees the result.
namespace device {

enum class KeyCheck
{
    Verified,       // the signature verifies against a key on the token
    Mismatch,       // a key was read, and the signature does not verify against it
    NothingToCheck, // the token shows neither the public key nor the certificate
};

// The raw r || s over the 32-byte hash against the EC public key given as
// PKCS#11 gives it: CKA_EC_PARAMS (the named curve's OID) and CKA_EC_POINT
// (the DER OCTET STRING of the uncompressed point; a bare point is read too).
// Mismatch also when the key cannot be read: see KeyFromEcAttributes.
KeyCheck VerifyWithEcKey(const std::vector<unsigned char>& params, const std::vector<unsigned char>& point,
                         const std::vector<unsigned char>& hash, const unsigned char (&raw)[kRawSignatureSize]);

// The same against the public key of a DER X.509 certificate.
KeyCheck VerifyWithCertificate(const std::vector<unsigned char>& der, const std::vector<unsigned char>& hash,
                               const unsigned char (&raw)[kRawSignatureSize]);

// Reads, in the logged-in session, the public key objects labelled like the
// signing key (CKA_EC_PARAMS, CKA_EC_POINT) or else the certificates with
// that label (CKA_VALUE), and checks the signature against them: Verified
// when one of them verifies it, Mismatch when at least one key was read and
// none does, NothingToCheck when no key could be read at all.
KeyCheck CheckOnDevice(QmodContext& context, QmodSession& session, const std::vector<unsigned char>& hash,
                       const unsigned char (&raw)[kRawSignatureSize]);

} // namespace device
