// The signature is checked against the key on the token before it can be
// uploaded: the check itself on keys given in every form PKCS#11 allows, Sign
// on the stand-in with each way a token shows (or hides) its key, and the
// PIN's buffer kept out of swap.

#include "common/msg_exception.h"
#include "common/wxlogtarget.h"
#include "device/devicesigning.h"
#include "device/keycheck.h"
#include "device/secret.h"
#include "qmod-shared-lib/src/qmod.h"
#include "tests/device/fixed_keys.h"
#include "tests/qmod/standin.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

using testutil::LogCapture;
using testutil::StandinConfig;

namespace {

using Bytes = std::vector<unsigned char>;
using device::KeyCheck;

const Bytes kHash(32, 0x5a);
const Bytes kOtherHash(32, 0xa5);
// DER of the OIDs prime256v1, secp384r1 and 1.2.3 (no curve).
const Bytes kP256 = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
const Bytes kP384 = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};
const Bytes kNoCurve = {0x06, 0x02, 0x2a, 0x03};

using testutil::kKeyX3FEvenY;
using testutil::kKeyX3FOddY;

const std::string kMismatch = "Failed to sign document - the signature does not match the key on the device.";
const std::string kMismatchRecord = "The signature does not verify against the key on the device: ";
const std::string kNotCheckedRecord = "The signature was not checked before the upload: ";

// A P-256 key (random, or the scalar given in hex) and one signature by it
// over kHash.
struct SignedHash
{
    explicit SignedHash(const char* scalar = nullptr)
    {
        mbedtls_entropy_context entropy;
        mbedtls_ctr_drbg_context drbg;
        mbedtls_ecdsa_context key;
        mbedtls_mpi r;
        mbedtls_mpi s;
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_ecdsa_init(&key);
        mbedtls_mpi_init(&r);
        mbedtls_mpi_init(&s);
        ok = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0) == 0;
        if (scalar)
            ok = ok && mbedtls_ecp_group_load(&key.grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
                 mbedtls_mpi_read_string(&key.d, 16, scalar) == 0 &&
                 mbedtls_ecp_mul(&key.grp, &key.Q, &key.d, &key.grp.G, mbedtls_ctr_drbg_random, &drbg) == 0;
        else
            ok = ok && mbedtls_ecdsa_genkey(&key, MBEDTLS_ECP_DP_SECP256R1, mbedtls_ctr_drbg_random, &drbg) == 0;
        ok = ok && writePoint(key, MBEDTLS_ECP_PF_UNCOMPRESSED, point) &&
             writePoint(key, MBEDTLS_ECP_PF_COMPRESSED, compressed) &&
             mbedtls_ecdsa_sign(&key.grp, &r, &s, &key.d, kHash.data(), kHash.size(), mbedtls_ctr_drbg_random, &drbg) ==
                 0 &&
             mbedtls_mpi_write_binary(&r, raw, 32) == 0 && mbedtls_mpi_write_binary(&s, raw + 32, 32) == 0;
        mbedtls_mpi_free(&s);
        mbedtls_mpi_free(&r);
        mbedtls_ecdsa_free(&key);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }

    static bool writePoint(const mbedtls_ecdsa_context& key, int format, Bytes& out)
    {
        out.resize(65);
        size_t length = 0;
        const bool written =
            mbedtls_ecp_point_write_binary(&key.grp, &key.Q, format, &length, out.data(), out.size()) == 0;
        out.resize(length);
        return written;
    }

    bool ok = false;
    Bytes point;      // 04 || X || Y
    Bytes compressed; // 02|03 || X
    unsigned char raw[64] = {};
};

// CKA_EC_POINT as the standard has it: the point in a DER OCTET STRING.
Bytes wrap(const Bytes& point)
{
    Bytes wrapped = {0x04, static_cast<unsigned char>(point.size())};
    wrapped.insert(wrapped.end(), point.begin(), point.end());
    return wrapped;
}

const SignedHash& randomKey()
{
    static const SignedHash key;
    return key;
}

const SignedHash& x3fOddY()
{
    static const SignedHash key(kKeyX3FOddY);
    return key;
}

const SignedHash& x3fEvenY()
{
    static const SignedHash key(kKeyX3FEvenY);
    return key;
}

// The fixed keys have the properties the rows below rely on.
TEST(FixedTestKeys, xStartsWith0x3F_yOfEitherParity)
{
    for (const SignedHash* key : {&x3fOddY(), &x3fEvenY()})
    {
        ASSERT_TRUE(key->ok);
        EXPECT_EQ(key->point[1], 0x3f);
    }
    EXPECT_EQ(x3fOddY().compressed[0], 0x03);
    EXPECT_EQ(x3fEvenY().compressed[0], 0x02);
}

struct EcKeyCase
{
    const char* name;
    std::function<const SignedHash&()> key;            // whose signature over kHash is checked
    Bytes params;                                      // CKA_EC_PARAMS
    std::function<Bytes(const SignedHash& key)> point; // CKA_EC_POINT the token gives for that key
    const Bytes* hash;
    KeyCheck outcome;
};

KORVANTA_PRINT_AS_NAME(EcKeyCase)

class VerifyWithEcKey : public ::testing::TestWithParam<EcKeyCase>
{
};

TEST_P(VerifyWithEcKey, outcome)
{
    const EcKeyCase& c = GetParam();
    const SignedHash& key = c.key();
    ASSERT_TRUE(key.ok);
    const device::KeyCheckResult result = device::VerifyWithEcKey(c.params, c.point(key), *c.hash, key.raw);
    EXPECT_EQ(result.outcome, c.outcome) << result.detail;
    // Only "nothing to check" says why.
    EXPECT_EQ(result.detail.empty(), c.outcome != KeyCheck::NothingToCheck) << result.detail;
}

Bytes uncompressed(const SignedHash& k)
{
    return k.point;
}

Bytes compressed(const SignedHash& k)
{
    return k.compressed;
}

Bytes wrappedUncompressed(const SignedHash& k)
{
    return wrap(k.point);
}

Bytes wrappedCompressed(const SignedHash& k)
{
    return wrap(k.compressed);
}

// The same value with one byte changed.
std::function<Bytes(const SignedHash&)> changed(std::function<Bytes(const SignedHash&)> form, size_t at,
                                                unsigned char value)
{
    return [form, at, value](const SignedHash& k) {
        Bytes bytes = form(k);
        bytes.at(at) = value;
        return bytes;
    };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyWithEcKey,
    ::testing::Values(
        // Every form PKCS#11 allows: DER OCTET STRING or bare, uncompressed
        // or compressed with either parity.
        EcKeyCase{"wrapped_verified", randomKey, kP256, wrappedUncompressed, &kHash, KeyCheck::Verified},
        EcKeyCase{"bare_verified", randomKey, kP256, uncompressed, &kHash, KeyCheck::Verified},
        EcKeyCase{"wrappedCompressedEvenY_verified", x3fEvenY, kP256, wrappedCompressed, &kHash, KeyCheck::Verified},
        EcKeyCase{"wrappedCompressedOddY_verified", x3fOddY, kP256, wrappedCompressed, &kHash, KeyCheck::Verified},
        EcKeyCase{"bareCompressedEvenY_verified", x3fEvenY, kP256, compressed, &kHash, KeyCheck::Verified},
        EcKeyCase{"bareCompressedOddY_verified", x3fOddY, kP256, compressed, &kHash, KeyCheck::Verified},
        // 04 3F ... of 65 bytes reads as a DER OCTET STRING of 63 bytes too.
        EcKeyCase{"bareXStartingWith3F_verified", x3fOddY, kP256, uncompressed, &kHash, KeyCheck::Verified},
        EcKeyCase{"wrappedXStartingWith3F_verified", x3fEvenY, kP256, wrappedUncompressed, &kHash, KeyCheck::Verified},
        // A key read and understood that does not verify the signature.
        EcKeyCase{"signatureOfAnotherHash_mismatch", randomKey, kP256, wrappedUncompressed, &kOtherHash,
                  KeyCheck::Mismatch},
        EcKeyCase{"compressedSignatureOfAnotherHash_mismatch", x3fOddY, kP256, compressed, &kOtherHash,
                  KeyCheck::Mismatch},
        EcKeyCase{"anotherKey_mismatch", randomKey, kP256, [](const SignedHash&) { return wrap(x3fOddY().point); },
                  &kHash, KeyCheck::Mismatch},
        // The other parity is the other point of the same X: another key.
        EcKeyCase{"compressedWithTheOtherParity_mismatch", x3fOddY, kP256, changed(compressed, 0, 0x02), &kHash,
                  KeyCheck::Mismatch},
        // What the check cannot read or handle is nothing to check.
        EcKeyCase{"pointOffTheCurve_nothingToCheck", randomKey, kP256, changed(uncompressed, 64, 0x00), &kHash,
                  KeyCheck::NothingToCheck},
        // x = 1: x^3 - 3x + b has no square root modulo p.
        EcKeyCase{"compressedXWithoutAPoint_nothingToCheck", randomKey, kP256,
                  [](const SignedHash&) {
                      Bytes point(33, 0x00);
                      point[0] = 0x02;
                      point[32] = 0x01;
                      return point;
                  },
                  &kHash, KeyCheck::NothingToCheck},
        EcKeyCase{"compressedXNotBelowP_nothingToCheck", randomKey, kP256,
                  [](const SignedHash&) {
                      Bytes point(33, 0xff);
                      point[0] = 0x03;
                      return point;
                  },
                  &kHash, KeyCheck::NothingToCheck},
        EcKeyCase{"wrappingLongerThanTheValue_nothingToCheck", randomKey, kP256,
                  [](const SignedHash& k) {
                      Bytes point = wrap(k.point);
                      point.push_back(0x00);
                      return point;
                  },
                  &kHash, KeyCheck::NothingToCheck},
        EcKeyCase{"wrappedHybridForm_nothingToCheck", randomKey, kP256, changed(wrappedUncompressed, 2, 0x06), &kHash,
                  KeyCheck::NothingToCheck},
        EcKeyCase{"bareOf64Bytes_nothingToCheck", randomKey, kP256,
                  [](const SignedHash& k) { return Bytes(k.point.begin() + 1, k.point.end()); }, &kHash,
                  KeyCheck::NothingToCheck},
        EcKeyCase{"p384_nothingToCheck", randomKey, kP384, wrappedUncompressed, &kHash, KeyCheck::NothingToCheck},
        EcKeyCase{"oidOfNoCurve_nothingToCheck", randomKey, kNoCurve, wrappedUncompressed, &kHash,
                  KeyCheck::NothingToCheck},
        EcKeyCase{"paramsNotAnOid_nothingToCheck", randomKey, Bytes{0x13, 0x02, 'P', '2'}, wrappedUncompressed, &kHash,
                  KeyCheck::NothingToCheck},
        EcKeyCase{"emptyAttributes_nothingToCheck", randomKey, Bytes(), [](const SignedHash&) { return Bytes(); },
                  &kHash, KeyCheck::NothingToCheck}),
    [](const ::testing::TestParamInfo<EcKeyCase>& info) { return std::string(info.param.name); });

TEST(VerifyWithCertificate, notACertificate_nothingToCheck)
{
    const SignedHash& key = randomKey();
    ASSERT_TRUE(key.ok);
    for (const Bytes& der : {Bytes(), Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, wrap(key.point)})
    {
        const device::KeyCheckResult result = device::VerifyWithCertificate(der, kHash, key.raw);
        EXPECT_EQ(result.outcome, KeyCheck::NothingToCheck) << der.size();
        EXPECT_FALSE(result.detail.empty());
    }
}

enum class Outcome
{
    Signed,    // signed, checked, nothing logged about the check
    Refused,   // the mismatch: the user's text and an error record
    Unchecked, // signed, with an info record saying why it was not checked
};

// How the token shows its key, and what Sign then does with a signature by
// the token's key (or, with sign_other_hash, of another hash).
struct TokenCase
{
    const char* name;
    const char* key; // the token's private scalar (hex); null: the stand-in's own
    std::string config;
    Outcome outcome;
    const char* record; // part of the record's text after its fixed start
};

KORVANTA_PRINT_AS_NAME(TokenCase)

class SignChecksOnDevice : public testutil::FreshModuleLayer, public ::testing::WithParamInterface<TokenCase>
{
protected:
    void SetUp() override
    {
        FreshModuleLayer::SetUp();
        ASSERT_EQ(iLoadLib(qmodModule(), qmodFunctionList(), testutil::standinPath()), QmodLoad::Loaded);
    }

    StandinConfig config;
    meridian::WxLogTarget target;
};

TEST_P(SignChecksOnDevice, outcomeRecordAndModuleLeftFinalised)
{
    const TokenCase& c = GetParam();
    std::string lines = c.config;
    if (c.key)
    {
        const std::string keyFile = config.directory() + "/token.key";
        std::ofstream(keyFile) << c.key << "\n";
        lines += "\nkey_file=" + keyFile;
    }
    config.write(lines);
    LogCapture log;
    Bytes signature;
    std::string text;
    try
    {
        device::Sign(target, "123456", 1, kHash, signature);
    }
    catch (const msg_exception& error)
    {
        text = error.what();
    }

    EXPECT_EQ(text, c.outcome == Outcome::Refused ? kMismatch : "");
    const std::vector<std::string> unchecked = log.texts(wxLOG_Info);
    const std::vector<std::string> errors = log.texts(wxLOG_Error);
    const auto recorded = [&](const std::vector<std::string>& texts, const std::string& start) {
        for (const std::string& t : texts)
            if (t.rfind(start, 0) == 0 && t.find(c.record) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_EQ(recorded(unchecked, kNotCheckedRecord), c.outcome == Outcome::Unchecked) << log.dump();
    EXPECT_EQ(recorded(errors, kMismatchRecord), c.outcome == Outcome::Refused) << log.dump();
    EXPECT_FALSE(log.contains("was not checked") && c.outcome != Outcome::Unchecked) << log.dump();
    EXPECT_FALSE(log.contains("does not verify") && c.outcome != Outcome::Refused) << log.dump();
    config.expectBalanced();
}

const char* const kById = "the public key with the signing key's CKA_ID";
const char* const kByLabel = "the public key labelled \"korvanta\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, SignChecksOnDevice,
    ::testing::Values(
        // The key forms: each verifies the token's own signature, and
        // catches a signature of another hash.
        TokenCase{"wrapped_signed", nullptr, "", Outcome::Signed, ""},
        TokenCase{"bare_signed", nullptr, "ec_point=bare", Outcome::Signed, ""},
        TokenCase{"wrappedCompressedEvenY_signed", kKeyX3FEvenY, "ec_point=wrapped_compressed", Outcome::Signed, ""},
        TokenCase{"wrappedCompressedOddY_signed", kKeyX3FOddY, "ec_point=wrapped_compressed", Outcome::Signed, ""},
        TokenCase{"bareCompressedEvenY_signed", kKeyX3FEvenY, "ec_point=bare_compressed", Outcome::Signed, ""},
        TokenCase{"bareCompressedOddY_signed", kKeyX3FOddY, "ec_point=bare_compressed", Outcome::Signed, ""},
        TokenCase{"bareXStartingWith3F_signed", kKeyX3FOddY, "ec_point=bare", Outcome::Signed, ""},
        TokenCase{"wrapped_otherHash_refused", nullptr, "sign_other_hash=1", Outcome::Refused, kById},
        TokenCase{"bare_otherHash_refused", nullptr, "ec_point=bare\nsign_other_hash=1", Outcome::Refused, kById},
        TokenCase{"bareCompressedEvenY_otherHash_refused", kKeyX3FEvenY, "ec_point=bare_compressed\nsign_other_hash=1",
                  Outcome::Refused, kById},
        TokenCase{"bareCompressedOddY_otherHash_refused", kKeyX3FOddY, "ec_point=bare_compressed\nsign_other_hash=1",
                  Outcome::Refused, kById},
        TokenCase{"bareXStartingWith3F_otherHash_refused", kKeyX3FOddY, "ec_point=bare\nsign_other_hash=1",
                  Outcome::Refused, kById},
        // A key the check cannot read or handle: signed as before, and the
        // log says why it went out unchecked.
        TokenCase{"p384PublicKey_unchecked", nullptr, "public_key_curve=p384", Outcome::Unchecked,
                  "the public key with the signing key's CKA_ID: the key is on secp384r1, and the check reads P-256 "
                  "keys only"},
        TokenCase{"p384PublicKey_otherHash_unchecked", nullptr, "public_key_curve=p384\nsign_other_hash=1",
                  Outcome::Unchecked, "secp384r1"},
        TokenCase{"unreadablePoint_unchecked", nullptr, "ec_point=unreadable", Outcome::Unchecked,
                  "the public key with the signing key's CKA_ID: CKA_EC_POINT cannot be read: 0x11 "
                  "CKR_ATTRIBUTE_SENSITIVE"},
        TokenCase{"unreadablePoint_otherHash_unchecked", nullptr, "ec_point=unreadable\nsign_other_hash=1",
                  Outcome::Unchecked, "CKR_ATTRIBUTE_SENSITIVE"},
        // A key the check cannot handle beside one it can: the one it can
        // decides.
        TokenCase{"p384PublicKeyAndCertificate_signed", nullptr, "public_key_curve=p384\ncertificate=1",
                  Outcome::Signed, ""},
        TokenCase{"p384PublicKeyAndCertificate_otherHash_refused", nullptr,
                  "public_key_curve=p384\ncertificate=1\nsign_other_hash=1", Outcome::Refused,
                  "the certificate with the signing key's CKA_ID (object 200)"},
        // The objects with the signing key's CKA_ID are used, whatever their
        // label; another key labelled "korvanta" with another CKA_ID is not.
        TokenCase{"wrongIdLabelledRightIdNot_signed", nullptr, "public_key_label=other\nstray_public_key=02",
                  Outcome::Signed, ""},
        TokenCase{"wrongIdLabelledRightIdNot_otherHash_refused", nullptr,
                  "public_key_label=other\nstray_public_key=02\nsign_other_hash=1", Outcome::Refused, kById},
        TokenCase{"wrongIdLabelledRightIdUnreadable_unchecked", nullptr,
                  "public_key_label=other\nstray_public_key=02\nec_point=unreadable", Outcome::Unchecked,
                  "CKR_ATTRIBUTE_SENSITIVE"},
        // No object with the signing key's CKA_ID (or none on the private
        // key): the label decides.
        TokenCase{"noObjectWithTheId_labelledKeyUsed_signed", nullptr, "public_key_id=02", Outcome::Signed, ""},
        TokenCase{"privateKeyWithoutId_labelledKeyUsed_signed", nullptr, "private_key_id=", Outcome::Signed, ""},
        TokenCase{"noObjectWithTheId_labelledOtherKey_refused", nullptr, "public_key=0\nstray_public_key=02",
                  Outcome::Refused, kByLabel},
        // Two objects with the signing key's CKA_ID: one that verifies is
        // enough; when neither does, both are named.
        TokenCase{"twoPublicKeysWithTheId_oneOfAnotherKey_signed", nullptr, "stray_public_key=01", Outcome::Signed, ""},
        TokenCase{"twoPublicKeysWithTheId_otherHash_refused", nullptr, "stray_public_key=01\nsign_other_hash=1",
                  Outcome::Refused,
                  "the public key with the signing key's CKA_ID (object 100); the public key with the signing key's "
                  "CKA_ID (object 101)"},
        TokenCase{"publicKeyAndCertificate_signed", nullptr, "certificate=1", Outcome::Signed, ""},
        TokenCase{"certificateOnly_signed", nullptr, "public_key=0\ncertificate=1", Outcome::Signed, ""},
        TokenCase{"certificateOnly_otherHash_refused", nullptr, "public_key=0\ncertificate=1\nsign_other_hash=1",
                  Outcome::Refused, "the certificate with the signing key's CKA_ID"},
        // Nothing to check against: signed as before, and the log says that
        // it went out unchecked.
        TokenCase{"neitherObject_unchecked", nullptr, "public_key=0", Outcome::Unchecked,
                  "the device shows no public key or certificate with the signing key's CKA_ID or labelled "
                  "\"korvanta\""},
        TokenCase{"neitherObject_otherHash_unchecked", nullptr, "public_key=0\nsign_other_hash=1", Outcome::Unchecked,
                  "shows no public key"},
        TokenCase{"neitherObjectNorId_unchecked", nullptr, "public_key=0\nprivate_key_id=", Outcome::Unchecked,
                  "the signing key has no CKA_ID, and the device shows no public key or certificate labelled "
                  "\"korvanta\""}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

// Kilobytes of this process's memory locked against swap.
long lockedKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmLck:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// AddressSanitizer and ThreadSanitizer answer mlock and munlock themselves
// and lock nothing, so the kernel's count says nothing there; the wipe is
// checked all the same.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kKernelSeesLocks = false;
#else
constexpr bool kKernelSeesLocks = true;
#endif

TEST(PinBuffer, lockedWhileItHoldsThePin_wipedThenUnlocked)
{
    const long before = lockedKilobytes();
    ASSERT_GE(before, 0) << "no VmLck in /proc/self/status";
    std::string pin;
    pin.reserve(device::kPinRoom);
    const char* buffer = pin.data();
    {
        device::WipeOnExit wipe(pin);
        ASSERT_TRUE(wipe.locked()) << "mlock refused (RLIMIT_MEMLOCK?)";
        pin = "Qx7-lock";
        if (kKernelSeesLocks)
        {
            EXPECT_GT(lockedKilobytes(), before);
        }
        EXPECT_EQ(pin.data(), buffer) << "the PIN moved out of the locked buffer";
    }
    EXPECT_EQ(lockedKilobytes(), before);
    EXPECT_TRUE(pin.empty());
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
}

} // namespace
