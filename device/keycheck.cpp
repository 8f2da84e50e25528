#include "device/keycheck.h"

#include "device/devicesigning.h"
#include "qmod-shared-lib/src/qmod.h"
#include "qmod-shared-lib/src/qmodcontext.h"

#include <mbedtls/asn1.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <optional>

namespace device {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr CK_ULONG kSearchCapacity = 64;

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

// The point inside CKA_EC_POINT. The standard wraps it in a DER OCTET
// STRING; some older modules hand out the bare point, which starts with 0x04
// too, so the wrapping counts only when it spans the whole value.
Bytes unwrapPoint(const Bytes& value)
{
    unsigned char* p = const_cast<unsigned char*>(value.data());
    const unsigned char* end = value.data() + value.size();
    size_t length = 0;
    if (!value.empty() && mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_OCTET_STRING) == 0 && p + length == end)
        return Bytes(p, p + length);
    return value;
}

bool loadEcKey(const Bytes& params, const Bytes& point, mbedtls_ecp_keypair& key)
{
    // CKA_EC_PARAMS of a named curve is the DER of its OID.
    unsigned char* p = const_cast<unsigned char*>(params.data());
    const unsigned char* end = params.data() + params.size();
    size_t length = 0;
    if (params.empty() || mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_OID) != 0 || p + length != end)
        return false;
    mbedtls_asn1_buf oid;
    oid.tag = MBEDTLS_ASN1_OID;
    oid.len = length;
    oid.p = p;
    mbedtls_ecp_group_id curve = MBEDTLS_ECP_DP_NONE;
    if (mbedtls_oid_get_ec_grp(&oid, &curve) != 0 || mbedtls_ecp_group_load(&key.grp, curve) != 0)
        return false;
    const Bytes bare = unwrapPoint(point);
    return mbedtls_ecp_point_read_binary(&key.grp, &key.Q, bare.data(), bare.size()) == 0 &&
           mbedtls_ecp_check_pubkey(&key.grp, &key.Q) == 0;
}

KeyCheck verifyWithKey(const mbedtls_ecp_keypair& key, const Bytes& hash, const unsigned char (&raw)[kRawSignatureSize])
{
    mbedtls_mpi r;
    mbedtls_mpi s;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    const size_t half = kRawSignatureSize / 2;
    int rv = mbedtls_mpi_read_binary(&r, raw, half);
    if (rv == 0)
        rv = mbedtls_mpi_read_binary(&s, raw + half, half);
    if (rv == 0)
        rv = mbedtls_ecdsa_verify(const_cast<mbedtls_ecp_group*>(&key.grp), hash.data(), hash.size(), &key.Q, &r, &s);
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    return rv == 0 ? KeyCheck::Verified : KeyCheck::Mismatch;
}

// One attribute's value by the standard's two calls; nothing when the module
// does not give it.
std::optional<Bytes> attribute(CK_FUNCTION_LIST_PTR functions, QmodSession& session, CK_OBJECT_HANDLE object,
                               CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE query = {type, nullptr, 0};
    if (functions->C_GetAttributeValue(session.handle(), object, &query, 1) != CKR_OK ||
        query.ulValueLen == CK_UNAVAILABLE_INFORMATION || query.ulValueLen == 0 || query.ulValueLen > (1u << 16))
        return std::nullopt;
    Bytes value(query.ulValueLen);
    query.pValue = value.data();
    if (functions->C_GetAttributeValue(session.handle(), object, &query, 1) != CKR_OK ||
        query.ulValueLen > value.size())
        return std::nullopt;
    value.resize(query.ulValueLen);
    return value;
}

std::vector<CK_OBJECT_HANDLE> findObjects(QmodContext& context, QmodSession& session, CK_OBJECT_CLASS objectClass)
{
    std::vector<CK_OBJECT_HANDLE> handles(kSearchCapacity);
    CK_ULONG count = kSearchCapacity;
    if (context.rvFindByLabelAndClass(session, objectClass, handles.data(), count, kKeyLabel) != CKR_OK)
        count = 0;
    handles.resize(std::min<CK_ULONG>(count, kSearchCapacity));
    return handles;
}

// Folds one object's outcome into what is known so far: one key that
// verifies is enough.
void fold(KeyCheck& outcome, KeyCheck next)
{
    if (outcome == KeyCheck::Verified || next == KeyCheck::NothingToCheck)
        return;
    outcome = next;
}

} // namespace

KeyCheck VerifyWithEcKey(const Bytes& params, const Bytes& point, const Bytes& hash,
                         const unsigned char (&raw)[kRawSignatureSize])
{
    Keypair key;
    if (!loadEcKey(params, point, *key.get()))
        return KeyCheck::Mismatch;
    return verifyWithKey(*key.get(), hash, raw);
}

KeyCheck VerifyWithCertificate(const Bytes& der, const Bytes& hash, const unsigned char (&raw)[kRawSignatureSize])
{
    Certificate crt;
    if (der.empty() || mbedtls_x509_crt_parse_der(crt.get(), der.data(), der.size()) != 0 ||
        !mbedtls_pk_can_do(&crt.get()->pk, MBEDTLS_PK_ECKEY))
        return KeyCheck::Mismatch;
    return verifyWithKey(*mbedtls_pk_ec(crt.get()->pk), hash, raw);
}

KeyCheck CheckOnDevice(QmodContext& context, QmodSession& session, const Bytes& hash,
                       const unsigned char (&raw)[kRawSignatureSize])
{
    CK_FUNCTION_LIST_PTR functions = qmodFunctionList();
    if (!functions)
        return KeyCheck::NothingToCheck;

    // A key whose attributes the module does not give is no key to check
    // against; one it gives and that does not load is a mismatch.
    KeyCheck outcome = KeyCheck::NothingToCheck;
    for (CK_OBJECT_HANDLE object : findObjects(context, session, CKO_PUBLIC_KEY))
    {
        const std::optional<Bytes> params = attribute(functions, session, object, CKA_EC_PARAMS);
        const std::optional<Bytes> point = attribute(functions, session, object, CKA_EC_POINT);
        if (params && point)
            fold(outcome, VerifyWithEcKey(*params, *point, hash, raw));
    }
    if (outcome != KeyCheck::NothingToCheck)
        return outcome;

    for (CK_OBJECT_HANDLE object : findObjects(context, session, CKO_CERTIFICATE))
    {
        if (const std::optional<Bytes> der = attribute(functions, session, object, CKA_VALUE))
            fold(outcome, VerifyWithCertificate(*der, hash, raw));
    }
    return outcome;
}

} // namespace device
