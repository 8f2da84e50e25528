#pragma once

// Reads the signing key's public point from the token through the loaded
// function list and checks DER signatures against it with mbedTLS, so that a
// test proves a signature right without trusting the code that made it.

#include "qmod-shared-lib/src/qmod.h"

#include <mbedtls/asn1.h>
#include <mbedtls/ecdsa.h>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testutil {

// The uncompressed point of the public key labelled label on the slot: the
// content of the DER OCTET STRING in CKA_EC_POINT.
inline std::vector<unsigned char> readPublicPoint(CK_SLOT_ID slot, const std::string& label = "korvanta")
{
    CK_FUNCTION_LIST_PTR f = qmodFunctionList();
    std::vector<unsigned char> point;
    if (!f || f->C_Initialize(nullptr) != CKR_OK)
    {
        ADD_FAILURE() << "cannot initialise the module";
        return point;
    }
    CK_SESSION_HANDLE session = 0;
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK)
    {
        CK_OBJECT_CLASS objectClass = CKO_PUBLIC_KEY;
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                 {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())}};
        CK_OBJECT_HANDLE key = 0;
        CK_ULONG found = 0;
        if (f->C_FindObjectsInit(session, search, 2) == CKR_OK)
        {
            f->C_FindObjects(session, &key, 1, &found);
            f->C_FindObjectsFinal(session);
        }
        CK_ATTRIBUTE value = {CKA_EC_POINT, nullptr, 0};
        if (found == 1 && f->C_GetAttributeValue(session, key, &value, 1) == CKR_OK)
        {
            std::vector<unsigned char> der(value.ulValueLen);
            value.pValue = der.data();
            if (f->C_GetAttributeValue(session, key, &value, 1) == CKR_OK)
            {
                unsigned char* p = der.data();
                size_t length = 0;
                if (mbedtls_asn1_get_tag(&p, der.data() + der.size(), &length, MBEDTLS_ASN1_OCTET_STRING) == 0)
                    point.assign(p, p + length);
            }
        }
        f->C_CloseSession(session);
    }
    f->C_Finalize(nullptr);
    if (point.empty())
        ADD_FAILURE() << "no public key labelled " << label << " on slot " << slot;
    return point;
}

// True when der is exactly one valid P-256 ECDSA signature of hash.
inline bool verifyDerSignature(const std::vector<unsigned char>& point, const std::vector<unsigned char>& hash,
                               const std::vector<unsigned char>& der)
{
    mbedtls_ecdsa_context ecdsa;
    mbedtls_ecdsa_init(&ecdsa);
    const bool ok = mbedtls_ecp_group_load(&ecdsa.grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
                    mbedtls_ecp_point_read_binary(&ecdsa.grp, &ecdsa.Q, point.data(), point.size()) == 0 &&
                    mbedtls_ecdsa_read_signature(&ecdsa, hash.data(), hash.size(), der.data(), der.size()) == 0;
    mbedtls_ecdsa_free(&ecdsa);
    return ok;
}

// Writes the stand-in token's public point to DIR/public.key and gives the
// path, for the reference service to verify with (the key is the same in
// every process: it is derived from the stand-in's fixed seed).
inline std::string writeStandinPublicKey(const std::string& dir)
{
    iFindAndLoadLib(qmodModule());
    CK_FUNCTION_LIST_PTR f = qmodFunctionList();
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    if (!f || f->C_Initialize(nullptr) != CKR_OK)
        throw std::runtime_error("the stand-in does not initialise");
    f->C_GetSlotList(CK_TRUE, &slot, &count);
    f->C_Finalize(nullptr);
    const std::vector<unsigned char> point = readPublicPoint(slot);
    const std::string path = dir + "/public.key";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(point.data()), static_cast<std::streamsize>(point.size()));
    return path;
}

} // namespace testutil
