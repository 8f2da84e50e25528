#pragma once

// The device failures a user can meet in a signing session, each with the
// text the user is shown. One table for the device layer's tests (the text a
// device step gives) and the window's (the box its session shows), so that
// the two never drift apart.

#include "tests/common/testutil.h"

#include <wx/log.h>

#include <string>
#include <vector>

namespace testsupport {

enum class FailingStep
{
    Pin,  // proving the PIN, before anything is signed
    Sign, // signing, after the PIN was proven
};

struct DeviceFailure
{
    const char* name;
    const char* config; // the stand-in module's configuration
    const char* pin;
    FailingStep step;
    const char* text;   // what the user is shown
    wxLogLevel level;   // of the device layer's one record
    const char* record; // empty: no error or warning record at all
};

KORVANTA_PRINT_AS_NAME(DeviceFailure)

inline const std::vector<DeviceFailure>& DeviceFailures()
{
    static const std::string zeroSignature = "signature_hex=" + std::string(128, '0');
    static const std::vector<DeviceFailure> failures = {
        {"wrongPin", "", "000000", FailingStep::Pin, "qMOD Login failed.", wxLOG_Warning, "Login failed: 0xa0"},
        {"emptyPin", "", "", FailingStep::Pin, "qMOD Login failed.", wxLOG_Warning, "Login failed: 0xa0"},
        {"noDevice", "tokens=0", "123456", FailingStep::Pin,
         "No Vossel devices found - please insert one and try again.", wxLOG_Error, ""},
        {"twoDevices", "tokens=2", "123456", FailingStep::Pin, "Failed to find Vossel devices.", wxLOG_Error,
         "C_GetSlotList failed: 0x150"},
        {"sessionCannotBeOpened", "fail_C_OpenSession=0xb1", "123456", FailingStep::Pin, "Failed to open session.",
         wxLOG_Warning, "OpenSession failed: 0xb1"},
        {"findFails", "fail_C_FindObjectsInit=0x91", "123456", FailingStep::Sign,
         "Unable to perform Vossel find operation.", wxLOG_Error, "rvFindByLabelAndClass failed: 0x91"},
        {"noKey", "keys=0", "123456", FailingStep::Sign, "Unable to find the signing key pair on the Vossel device.",
         wxLOG_Error, ""},
        {"twoKeys", "keys=2", "123456", FailingStep::Sign, "Device contains multiple signing keys!", wxLOG_Error, ""},
        {"signInitFails", "fail_C_SignInit=0x6f", "123456", FailingStep::Sign,
         "Failed to initialize signing of document, code 6f", wxLOG_Error, ""},
        {"signFails", "fail_C_Sign=0x8000abcd", "123456", FailingStep::Sign, "Failed to sign document, code 8000abcd",
         wxLOG_Error, ""},
        {"shortSignature", "signature_length=63", "123456", FailingStep::Sign,
         "Failed to sign document - invalid signature returned.", wxLOG_Error, ""},
        {"longSignature", "signature_length=65", "123456", FailingStep::Sign,
         "Failed to sign document - invalid signature returned.", wxLOG_Error, ""},
        {"zeroSignature_notEncoded", zeroSignature.c_str(), "123456", FailingStep::Sign,
         "Failed to sign document - unable to encode signature.", wxLOG_Error, ""},
    };
    return failures;
}

} // namespace testsupport
