// The signature is checked against the key on the token before it can be
// uploaded: the check itself on keys given as PKCS#11 gives them, Sign on the
// stand-in with each way a token shows (or hides) its key, and the PIN's
// buffer kept out of swap.

#include "common/msg_exception.h"
#include "common/wxlogtarget.h"
#include "device/devicesigning.h"
#include "device/keycheck.h"
#include "device/secret.h"
#include "qmod-shared-lib/src/qmod.h"
#include "tests/qmod/standin.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

using testsupport::LogCapture;
using testsupport::StandinConfig;

namespace {

using Bytes = std::vector<unsigned char>;
using device::KeyCheck;

const Bytes kHash(32, 0x5a);
const Bytes kOtherHash(32, 0xa5);
// DER of the OIDs prime256v1 and secp384r1.
const Bytes kP256 = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
const Bytes kP384 = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};

const std::string kMismatch = "Failed to sign document - the signature does not match the key on the device.";
const std::string kMismatchRecord = "The signature does not verify against the key labelled \"korvanta\" on the device";
const std::string kNotChecked = "The device shows no public key or certificate labelled \"korvanta\": the signature "
                                "was not checked before the upload";

// A P-256 key of the test's own and one signature by it over kHash.
struct SignedHash
{
    SignedHash()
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
        size_t length = 0;
        point.resize(65);
        ok = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0) == 0 &&
             mbedtls_ecdsa_genkey(&key, MBEDTLS_ECP_DP_SECP256R1, mbedtls_ctr_drbg_random, &drbg) == 0 &&
             mbedtls_ecp_point_write_binary(&key.grp, &key.Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, point.data(),
                                            point.size()) == 0 &&
             mbedtls_ecdsa_sign(&key.grp, &r, &s, &key.d, kHash.data(), kHash.size(), mbedtls_ctr_drbg_random, &drbg) ==
                 0 &&
             mbedtls_mpi_write_binary(&r, raw, 32) == 0 && mbedtls_mpi_write_binary(&s, raw + 32, 32) == 0;
        mbedtls_mpi_free(&s);
        mbedtls_mpi_free(&r);
        mbedtls_ecdsa_free(&key);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }

    // CKA_EC_POINT as the standard has it: the point in a DER OCTET STRING.
    Bytes wrappedPoint() const
    {
        Bytes wrapped = {0x04, static_cast<unsigned char>(point.size())};
        wrapped.insert(wrapped.end(), point.begin(), point.end());
        return wrapped;
    }

    bool ok = false;
    Bytes point;
    unsigned char raw[64] = {};
};

struct EcKeyCase
{
    const char* name;
    // What the token would give for the key of `key`, and the hash checked.
    std::function<Bytes(const SignedHash& key)> params;
    std::function<Bytes(const SignedHash& key)> point;
    const Bytes* hash;
    KeyCheck outcome;
};

void PrintTo(const EcKeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class VerifyWithEcKey : public ::testing::TestWithParam<EcKeyCase>
{
protected:
    static inline SignedHash key;
};

TEST_P(VerifyWithEcKey, outcome)
{
    ASSERT_TRUE(key.ok);
    const EcKeyCase& c = GetParam();
    EXPECT_EQ(device::VerifyWithEcKey(c.params(key), c.point(key), *c.hash, key.raw), c.outcome);
}

Bytes p256(const SignedHash&)
{
    return kP256;
}

Bytes wrapped(const SignedHash& key)
{
    return key.wrappedPoint();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyWithEcKey,
    ::testing::Values(EcKeyCase{"wrappedPoint_verified", p256, wrapped, &kHash, KeyCheck::Verified},
                      // Older modules hand out the bare point.
                      EcKeyCase{"barePoint_verified", p256, [](const SignedHash& k) { return k.point; }, &kHash,
                                KeyCheck::Verified},
                      EcKeyCase{"signatureOfAnotherHash_mismatch", p256, wrapped, &kOtherHash, KeyCheck::Mismatch},
                      EcKeyCase{"anotherKey_mismatch", p256,
                                [](const SignedHash&) {
                                    static const SignedHash other;
                                    return other.wrappedPoint();
                                },
                                &kHash, KeyCheck::Mismatch},
                      EcKeyCase{"pointOffTheCurve_mismatch", p256,
                                [](const SignedHash& k) {
                                    Bytes point = k.wrappedPoint();
                                    point.back() ^= 0x01;
                                    return point;
                                },
                                &kHash, KeyCheck::Mismatch},
                      EcKeyCase{"wrappingLongerThanTheValue_mismatch", p256,
                                [](const SignedHash& k) {
                                    Bytes point = k.wrappedPoint();
                                    point.push_back(0x00);
                                    return point;
                                },
                                &kHash, KeyCheck::Mismatch},
                      EcKeyCase{"anotherCurve_mismatch", [](const SignedHash&) { return kP384; }, wrapped, &kHash,
                                KeyCheck::Mismatch},
                      EcKeyCase{"paramsNotAnOid_mismatch",
                                [](const SignedHash&) {
                                    return Bytes{0x13, 0x02, 'P', '2'};
                                },
                                wrapped, &kHash, KeyCheck::Mismatch},
                      EcKeyCase{"emptyAttributes_mismatch", [](const SignedHash&) { return Bytes(); },
                                [](const SignedHash&) { return Bytes(); }, &kHash, KeyCheck::Mismatch}),
    [](const ::testing::TestParamInfo<EcKeyCase>& info) { return std::string(info.param.name); });

TEST(VerifyWithCertificate, notACertificate_mismatch)
{
    const SignedHash key;
    ASSERT_TRUE(key.ok);
    for (const Bytes& der : {Bytes(), Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, key.wrappedPoint()})
        EXPECT_EQ(device::VerifyWithCertificate(der, kHash, key.raw), KeyCheck::Mismatch) << der.size();
}

// How the token shows its key, and what Sign then does with a signature by
// the token's key (or, with sign_other_hash, of another hash).
struct TokenCase
{
    const char* name;
    const char* config;
    std::string text; // empty: signed
    bool notCheckedRecord;
};

void PrintTo(const TokenCase& c, std::ostream* out)
{
    *out << c.name;
}

class SignChecksOnDevice : public testsupport::FreshModuleLayer, public ::testing::WithParamInterface<TokenCase>
{
protected:
    void SetUp() override
    {
        FreshModuleLayer::SetUp();
        ASSERT_EQ(iLoadLib(qmodModule(), qmodFunctionList(), testsupport::standinPath()), 0);
    }

    StandinConfig config;
    meridian::WxLogTarget target;
};

TEST_P(SignChecksOnDevice, outcomeRecordAndModuleLeftFinalised)
{
    const TokenCase& c = GetParam();
    config.write(c.config);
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

    EXPECT_EQ(text, c.text);
    EXPECT_EQ(log.has(wxLOG_Info, kNotChecked), c.notCheckedRecord) << log.dump();
    EXPECT_EQ(log.has(wxLOG_Error, kMismatchRecord), c.text == kMismatch) << log.dump();
    config.expectBalanced();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignChecksOnDevice,
    ::testing::Values(TokenCase{"publicKey_signed", "", "", false},
                      TokenCase{"certificateOnly_signed", "public_key=0\ncertificate=1", "", false},
                      TokenCase{"publicKeyAndCertificate_signed", "certificate=1", "", false},
                      TokenCase{"otherHash_publicKey_refused", "sign_other_hash=1", kMismatch, false},
                      TokenCase{"otherHash_certificateOnly_refused", "sign_other_hash=1\npublic_key=0\ncertificate=1",
                                kMismatch, false},
                      // Nothing to check against: signed as before, and the
                      // log says that it went out unchecked.
                      TokenCase{"neitherObject_signedUnchecked", "public_key=0", "", true},
                      TokenCase{"neitherObject_otherHash_signedUnchecked", "public_key=0\nsign_other_hash=1", "",
                                true}),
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
