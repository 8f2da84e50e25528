#pragma once

// The device failures a user meets, each with the text the user reads. The
// device tests check the text and the log record that device::ProvePin or
// device::Sign leaves; the session tests that the text reaches the error box
// and what follows it (the retry question after the PIN step only).

#include "tests/common/testutil.h"

#include <wx/log.h>

#include <vector>

namespace testutil {

enum class DeviceStep
{
    ProvePin, // the PIN step: a login that proves the PIN
    Sign,     // after a proven PIN: the key search and the signature
};

struct DeviceFailureCase
{
    const char* name;
    DeviceStep step;
    const char* config; // the stand-in's configuration
    const char* pin;
    const char* text; // what the user reads
    wxLogLevel level;
    const char* record; // the one record at that level; empty: no error or warning record
};

KORVANTA_PRINT_AS_NAME(DeviceFailureCase)

inline const std::vector<DeviceFailureCase> kDeviceFailures = {
    {"wrongPin", DeviceStep::ProvePin, "", "000000", "qMOD Login failed.", wxLOG_Warning, "Login failed: 0xa0"},
    {"emptyPin", DeviceStep::ProvePin, "", "", "qMOD Login failed.", wxLOG_Warning, "Login failed: 0xa0"},
    {"noToken", DeviceStep::ProvePin, "tokens=0", "123456",
     "No Vossel devices found - please insert one and try again.", wxLOG_Error, ""},
    {"twoTokens", DeviceStep::ProvePin, "tokens=2", "123456", "Failed to find Vossel devices.", wxLOG_Error,
     "C_GetSlotList failed: 0x150"},
    {"searchFails", DeviceStep::Sign, "fail_C_FindObjectsInit=0x91", "123456",
     "Unable to perform Vossel find operation.", wxLOG_Error, "rvFindByLabelAndClass failed: 0x91"},
    {"noKey", DeviceStep::Sign, "keys=0", "123456", "Unable to find the signing key pair on the Vossel device.",
     wxLOG_Error, ""},
    {"twoKeys", DeviceStep::Sign, "keys=2", "123456", "Device contains multiple signing keys!", wxLOG_Error, ""},
    {"signInitFails", DeviceStep::Sign, "fail_C_SignInit=0x6f", "123456",
     "Failed to initialize signing of document, code 6f", wxLOG_Error, ""},
    {"signFails", DeviceStep::Sign, "fail_C_Sign=0x8000abcd", "123456", "Failed to sign document, code 8000abcd",
     wxLOG_Error, ""},
    {"signature63Bytes", DeviceStep::Sign, "signature_length=63", "123456",
     "Failed to sign document - invalid signature returned.", wxLOG_Error, ""},
    {"signature65Bytes", DeviceStep::Sign, "signature_length=65", "123456",
     "Failed to sign document - invalid signature returned.", wxLOG_Error, ""},
    // A well-formed signature of another hash, checked against the public
    // key, or else the certificate, that the token shows.
    {"signatureOfAnotherHash", DeviceStep::Sign, "sign_other_hash=1", "123456",
     "Failed to sign document - the signature does not match the key on the device.", wxLOG_Error,
     "The signature does not verify against the key on the device: the public key with the signing key's CKA_ID"},
    {"signatureOfAnotherHash_certificateOnly", DeviceStep::Sign, "sign_other_hash=1\npublic_key=0\ncertificate=1",
     "123456", "Failed to sign document - the signature does not match the key on the device.", wxLOG_Error,
     "The signature does not verify against the key on the device: the certificate with the signing key's CKA_ID"},
};

} // namespace testutil
