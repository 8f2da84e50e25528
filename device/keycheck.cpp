#include "device/keycheck.h"

#include "device/devicesigning.h"
#include "qmod-shared-lib/src/qmodcontext.h"
#include "qmod-shared-lib/src/qmodtrace.h"

#include <mbedtls/asn1.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace device {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr CK_ULONG kSearchCapacity = 64;
// No key or certificate of a token comes near this; a larger length is the
// module's fault, never a size to allocate.
constexpr CK_ULONG kAttributeLimit = 1u << 16;

class Keypair
{
public:
    Keypair() { mbedtls_ecp_keypair_init(&m_key); }
    ~Keypair() { mbedtls_ecp_keypair_free(&m_key); }
    Keypair(const Keypair&) = delete;
    Keypair& operator=(const Keypair&) = delete;
    mbedtls_ecp_keypair* get() { return &m_key; }

private:
    mbedtls_ecp_keypair m_key;
};

class Certificate
{
public:
    Certificate() { mbedtls_x509_crt_init(&m_crt); }
    ~Certificate() { mbedtls_x509_crt_free(&m_crt); }
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    mbedtls_x509_crt* get() { return &m_crt; }

private:
    mbedtls_x509_crt m_crt;
};

class Mpi
{
public:
    Mpi() { mbedtls_mpi_init(&m_mpi); }
    ~Mpi() { mbedtls_mpi_free(&m_mpi); }
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
    mbedtls_mpi* get() { return &m_mpi; }

private:
    mbedtls_mpi m_mpi;
};

KeyCheckResult nothing(const std::string& why)
{
    return {KeyCheck::NothingToCheck, why};
}

std::string curveName(mbedtls_ecp_group_id curve)
{
    const mbedtls_ecp_curve_info* info = mbedtls_ecp_curve_info_from_grp_id(curve);
    return info ? info->name : "another curve";
}

// The module signs with CKM_ECDSA into 64 bytes: a P-256 key, whatever else
// mbedTLS could verify.
bool isUnderstoodCurve(mbedtls_ecp_group_id curve)
{
    return curve == MBEDTLS_ECP_DP_SECP256R1;
}

// The X9.62 octets of the point (04 || X || Y, or 02|03 || X) in a
// CKA_EC_POINT value. The standard wraps them in a DER OCTET STRING, and many
// modules hand them out bare. Which of the two a value is follows from its
// length and first byte alone: bare octets are exactly 1 + 2n bytes starting
// 04 or 1 + n bytes starting 02 or 03, the wrapped form is two bytes longer.
// Parsing first would take a bare point whose X starts with 0x3F for an
// OCTET STRING of 63 bytes.
std::optional<Bytes> pointOctets(const Bytes& value, size_t fieldSize)
{
    const auto bare = [fieldSize](const unsigned char* p, size_t size) {
        return (size == 1 + 2 * fieldSize && p[0] == 0x04) || (size == 1 + fieldSize && (p[0] == 0x02 || p[0] == 0x03));
    };
    if (bare(value.data(), value.size()))
        return value;
    unsigned char* p = const_cast<unsigned char*>(value.data());
    const unsigned char* end = value.data() + value.size();
    size_t length = 0;
    if (!value.empty() && mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_OCTET_STRING) == 0 && p + length == end &&
        bare(p, length))
        return Bytes(p, p + length);
    return std::nullopt;
}

// Y of the compressed point 02|03 || X on P-256. mbedTLS reads only the
// uncompressed form, so Y is worked out here: y^2 = x^3 - 3x + b (mod p),
// and as p = 3 (mod 4) a square root of v is v^((p + 1) / 4); the prefix
// names Y's parity. Whether the result is on the curve at all (a root that
// is none) is left to mbedtls_ecp_check_pubkey.
bool decompress(const mbedtls_ecp_group& group, const Bytes& octets, mbedtls_ecp_point& point)
{
    const mbedtls_mpi& p = group.P;
    Mpi x;
    Mpi v;
    Mpi exponent;
    Mpi y;
    mbedtls_mpi_uint pMod4 = 0;
    if (group.id != MBEDTLS_ECP_DP_SECP256R1 || mbedtls_mpi_mod_int(&pMod4, &p, 4) != 0 || pMod4 != 3 ||
        mbedtls_mpi_read_binary(x.get(), octets.data() + 1, octets.size() - 1) != 0 ||
        mbedtls_mpi_cmp_mpi(x.get(), &p) >= 0)
        return false;
    // v = (x^2 - 3) * x + b, reduced into [0, p).
    const bool computed =
        mbedtls_mpi_mul_mpi(v.get(), x.get(), x.get()) == 0 && mbedtls_mpi_sub_int(v.get(), v.get(), 3) == 0 &&
        mbedtls_mpi_mul_mpi(v.get(), v.get(), x.get()) == 0 && mbedtls_mpi_add_mpi(v.get(), v.get(), &group.B) == 0 &&
        mbedtls_mpi_mod_mpi(v.get(), v.get(), &p) == 0 && mbedtls_mpi_add_int(exponent.get(), &p, 1) == 0 &&
        mbedtls_mpi_shift_r(exponent.get(), 2) == 0 &&
        mbedtls_mpi_exp_mod(y.get(), v.get(), exponent.get(), &p, nullptr) == 0;
    if (!computed)
        return false;
    const bool odd = (octets[0] & 0x01) != 0;
    if ((mbedtls_mpi_get_bit(y.get(), 0) != 0) != odd)
    {
        // y = 0 has no odd partner; P-256 has no such point anyway.
        if (mbedtls_mpi_cmp_int(y.get(), 0) == 0 || mbedtls_mpi_sub_mpi(y.get(), &p, y.get()) != 0)
            return false;
    }
    return mbedtls_mpi_copy(&point.X, x.get()) == 0 && mbedtls_mpi_copy(&point.Y, y.get()) == 0 &&
           mbedtls_mpi_lset(&point.Z, 1) == 0;
}

// Loads the key; the reason why it cannot be checked against otherwise.
std::string loadEcKey(const Bytes& params, const Bytes& point, mbedtls_ecp_keypair& key)
{
    // CKA_EC_PARAMS of a named curve is the DER of its OID.
    unsigned char* p = const_cast<unsigned char*>(params.data());
    const unsigned char* end = params.data() + params.size();
    size_t length = 0;
    if (params.empty() || mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_OID) != 0 || p + length != end)
        return "CKA_EC_PARAMS is not the OID of a named curve";
    mbedtls_asn1_buf oid;
    oid.tag = MBEDTLS_ASN1_OID;
    oid.len = length;
    oid.p = p;
    mbedtls_ecp_group_id curve = MBEDTLS_ECP_DP_NONE;
    if (mbedtls_oid_get_ec_grp(&oid, &curve) != 0)
        return "CKA_EC_PARAMS names a curve the check does not know";
    if (!isUnderstoodCurve(curve))
        return "the key is on " + curveName(curve) + ", and the check reads P-256 keys only";
    if (mbedtls_ecp_group_load(&key.grp, curve) != 0)
        return "the curve cannot be loaded";

    const std::optional<Bytes> octets = pointOctets(point, mbedtls_mpi_size(&key.grp.P));
    if (!octets)
        return "CKA_EC_POINT (" + std::to_string(point.size()) +
               " bytes) is neither a P-256 point nor one in a DER OCTET STRING";
    const bool read = octets->front() == 0x04
                          ? mbedtls_ecp_point_read_binary(&key.grp, &key.Q, octets->data(), octets->size()) == 0
                          : decompress(key.grp, *octets, key.Q);
    if (!read || mbedtls_ecp_check_pubkey(&key.grp, &key.Q) != 0)
        return "CKA_EC_POINT is no point of P-256";
    return std::string();
}

KeyCheck verifyWithKey(const mbedtls_ecp_keypair& key, const Bytes& hash, const unsigned char (&raw)[kRawSignatureSize])
{
    Mpi r;
    Mpi s;
    const size_t half = kRawSignatureSize / 2;
    int rv = mbedtls_mpi_read_binary(r.get(), raw, half);
    if (rv == 0)
        rv = mbedtls_mpi_read_binary(s.get(), raw + half, half);
    if (rv == 0)
        rv = mbedtls_ecdsa_verify(const_cast<mbedtls_ecp_group*>(&key.grp), hash.data(), hash.size(), &key.Q, r.get(),
                                  s.get());
    return rv == 0 ? KeyCheck::Verified : KeyCheck::Mismatch;
}

// One attribute's value by the standard's two calls. Empty when it was read;
// otherwise why not.
std::string readAttribute(CK_FUNCTION_LIST_PTR functions, QmodSession& session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type, const char* name, Bytes& value)
{
    CK_ATTRIBUTE query = {type, nullptr, 0};
    CK_RV rv = functions->C_GetAttributeValue(session.handle(), object, &query, 1);
    if (rv != CKR_OK)
        return std::string(name) + " cannot be read: " + qmodtrace::RvText(rv);
    if (query.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return std::string(name) + " cannot be read: no length given";
    if (query.ulValueLen == 0)
        return std::string(name) + " is empty";
    if (query.ulValueLen > kAttributeLimit)
        return std::string(name) + " is longer than 64 KiB";
    value.assign(query.ulValueLen, 0);
    query.pValue = value.data();
    rv = functions->C_GetAttributeValue(session.handle(), object, &query, 1);
    if (rv != CKR_OK)
        return std::string(name) + " cannot be read: " + qmodtrace::RvText(rv);
    if (query.ulValueLen > value.size())
        return std::string(name) + " cannot be read: a longer length given the second time";
    value.resize(query.ulValueLen);
    return std::string();
}

// The objects of a class that match one more attribute; none when the search
// fails, with its code in failed.
std::vector<CK_OBJECT_HANDLE> findObjects(QmodContext& context, QmodSession& session, CK_OBJECT_CLASS objectClass,
                                          CK_ATTRIBUTE_TYPE type, const Bytes& value, CK_RV& failed)
{
    CK_ATTRIBUTE findTemplate[2] = {
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {type, const_cast<unsigned char*>(value.data()), static_cast<CK_ULONG>(value.size())},
    };
    std::vector<CK_OBJECT_HANDLE> handles(kSearchCapacity);
    CK_ULONG count = kSearchCapacity;
    const CK_RV rv = context.rvFindObjects(session, findTemplate, 2, handles.data(), count);
    if (rv != CKR_OK)
    {
        failed = rv;
        count = 0;
    }
    handles.resize(std::min<CK_ULONG>(count, kSearchCapacity));
    return handles;
}

KeyCheckResult checkPublicKey(CK_FUNCTION_LIST_PTR functions, QmodSession& session, CK_OBJECT_HANDLE object,
                              const Bytes& hash, const unsigned char (&raw)[kRawSignatureSize])
{
    Bytes keyType;
    if (readAttribute(functions, session, object, CKA_KEY_TYPE, "CKA_KEY_TYPE", keyType).empty() &&
        keyType.size() == sizeof(CK_KEY_TYPE))
    {
        CK_KEY_TYPE type = 0;
        std::memcpy(&type, keyType.data(), sizeof type);
        if (type != CKK_EC)
        {
            char text[64];
            std::snprintf(text, sizeof text, "it is no EC key (CKA_KEY_TYPE 0x%lx)", static_cast<unsigned long>(type));
            return nothing(text);
        }
    }
    Bytes params;
    Bytes point;
    std::string why = readAttribute(functions, session, object, CKA_EC_PARAMS, "CKA_EC_PARAMS", params);
    if (why.empty())
        why = readAttribute(functions, session, object, CKA_EC_POINT, "CKA_EC_POINT", point);
    if (!why.empty())
        return nothing(why);
    return VerifyWithEcKey(params, point, hash, raw);
}

KeyCheckResult checkCertificate(CK_FUNCTION_LIST_PTR functions, QmodSession& session, CK_OBJECT_HANDLE object,
                                const Bytes& hash, const unsigned char (&raw)[kRawSignatureSize])
{
    Bytes der;
    const std::string why = readAttribute(functions, session, object, CKA_VALUE, "CKA_VALUE", der);
    if (!why.empty())
        return nothing(why);
    return VerifyWithCertificate(der, hash, raw);
}

// What the objects checked came to: one that verifies is enough; else every
// object that did not verify is named; else every reason why nothing could
// be checked.
class Tally
{
public:
    void add(const std::string& object, const KeyCheckResult& result)
    {
        switch (result.outcome)
        {
        case KeyCheck::Verified:
            if (m_verified.empty())
                m_verified = object;
            break;
        case KeyCheck::Mismatch:
            append(m_mismatched, object);
            break;
        case KeyCheck::NothingToCheck:
            append(m_unchecked, object + ": " + result.detail);
            break;
        }
    }

    KeyCheckResult result() const
    {
        if (!m_verified.empty())
            return {KeyCheck::Verified, m_verified};
        if (!m_mismatched.empty())
            return {KeyCheck::Mismatch, m_mismatched};
        return nothing(m_unchecked);
    }

private:
    static void append(std::string& list, const std::string& item) { list += list.empty() ? item : "; " + item; }

    std::string m_verified;
    std::string m_mismatched;
    std::string m_unchecked;
};

} // namespace

KeyCheckResult VerifyWithEcKey(const Bytes& params, const Bytes& point, const Bytes& hash,
                               const unsigned char (&raw)[kRawSignatureSize])
{
    Keypair key;
    const std::string why = loadEcKey(params, point, *key.get());
    if (!why.empty())
        return nothing(why);
    return {verifyWithKey(*key.get(), hash, raw), std::string()};
}

KeyCheckResult VerifyWithCertificate(const Bytes& der, const Bytes& hash, const unsigned char (&raw)[kRawSignatureSize])
{
    Certificate crt;
    if (der.empty() || mbedtls_x509_crt_parse_der(crt.get(), der.data(), der.size()) != 0)
        return nothing("CKA_VALUE is no X.509 certificate that the check can read");
    if (!mbedtls_pk_can_do(&crt.get()->pk, MBEDTLS_PK_ECKEY))
        return nothing("the certificate's key is no EC key");
    const mbedtls_ecp_keypair& key = *mbedtls_pk_ec(crt.get()->pk);
    if (!isUnderstoodCurve(key.grp.id))
        return nothing("the certificate's key is on " + curveName(key.grp.id) +
                       ", and the check reads P-256 keys only");
    return {verifyWithKey(key, hash, raw), std::string()};
}

KeyCheckResult CheckOnDevice(QmodContext& context, QmodSession& session, CK_OBJECT_HANDLE privateKey, const Bytes& hash,
                             const unsigned char (&raw)[kRawSignatureSize])
{
    CK_FUNCTION_LIST_PTR functions = session.functions();
    if (!functions)
        return nothing("no module library");

    // The public half of the key that signed is the object with its CKA_ID;
    // a label is only what a person chose to call it.
    Bytes id;
    const bool hasId = readAttribute(functions, session, privateKey, CKA_ID, "CKA_ID", id).empty();
    const Bytes label(kKeyLabel, kKeyLabel + std::strlen(kKeyLabel));
    CK_RV failed = CKR_OK;
    struct Found
    {
        std::vector<CK_OBJECT_HANDLE> keys;
        std::vector<CK_OBJECT_HANDLE> certificates;
        bool empty() const { return keys.empty() && certificates.empty(); }
    };
    Found found;
    std::string by = "with the signing key's CKA_ID";
    if (hasId)
        found = {findObjects(context, session, CKO_PUBLIC_KEY, CKA_ID, id, failed),
                 findObjects(context, session, CKO_CERTIFICATE, CKA_ID, id, failed)};
    if (found.empty())
    {
        by = std::string("labelled \"") + kKeyLabel + "\"";
        found = {findObjects(context, session, CKO_PUBLIC_KEY, CKA_LABEL, label, failed),
                 findObjects(context, session, CKO_CERTIFICATE, CKA_LABEL, label, failed)};
    }
    if (found.empty())
    {
        std::string why = hasId ? std::string("the device shows no public key or certificate with the signing key's "
                                              "CKA_ID or labelled \"") +
                                      kKeyLabel + "\""
                                : std::string("the signing key has no CKA_ID, and the device shows no public key or "
                                              "certificate labelled \"") +
                                      kKeyLabel + "\"";
        if (failed != CKR_OK)
            why += " (a search failed: " + qmodtrace::RvText(failed) + ")";
        return nothing(why);
    }

    Tally tally;
    const bool several = found.keys.size() + found.certificates.size() > 1;
    const auto name = [&](const char* kind, CK_OBJECT_HANDLE object) {
        std::string text = std::string("the ") + kind + " " + by;
        if (several)
            text += " (object " + std::to_string(object) + ")";
        return text;
    };
    for (CK_OBJECT_HANDLE object : found.keys)
        tally.add(name("public key", object), checkPublicKey(functions, session, object, hash, raw));
    for (CK_OBJECT_HANDLE object : found.certificates)
        tally.add(name("certificate", object), checkCertificate(functions, session, object, hash, raw));
    return tally.result();
}

} // namespace device
