#pragma once

#include "device/dersignature.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <string>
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
    Mismatch,       // a key was read and understood, and the signature does not verify against it
    NothingToCheck, // no key to check against: none shown, none readable, or none the check understands
};

struct KeyCheckResult
{
    KeyCheck outcome = KeyCheck::NothingToCheck;
    // Verified and Mismatch: the object (or objects) checked against;
    // NothingToCheck: why nothing could be checked. For the log.
    std::string detail;
};

// The raw r || s over the 32-byte hash against the EC public key given as
// PKCS#11 gives it: CKA_EC_PARAMS (the named curve's OID) and CKA_EC_POINT
// (the point, uncompressed or compressed, in a DER OCTET STRING or bare).
// Only a P-256 key is understood: any other curve, an encoding that is none
// of these, or a point off the curve is NothingToCheck, with the reason.
KeyCheckResult VerifyWithEcKey(const std::vector<unsigned char>& params, const std::vector<unsigned char>& point,
                               const std::vector<unsigned char>& hash, const unsigned char (&raw)[kRawSignatureSize]);

// The same against the public key of a DER X.509 certificate.
KeyCheckResult VerifyWithCertificate(const std::vector<unsigned char>& der, const std::vector<unsigned char>& hash,
                                     const unsigned char (&raw)[kRawSignatureSize]);

// Checks the signature, in the logged-in session, against the public keys
// (CKA_EC_PARAMS, CKA_EC_POINT) and certificates (CKA_VALUE) whose CKA_ID is
// the signing key's; only when the token shows none, against those labelled
// like the signing key. Verified when one of them verifies it; else Mismatch
// when at least one was read and understood; else NothingToCheck.
KeyCheckResult CheckOnDevice(QmodContext& context, QmodSession& session, CK_OBJECT_HANDLE privateKey,
                             const std::vector<unsigned char>& hash, const unsigned char (&raw)[kRawSignatureSize]);

} // namespace device
