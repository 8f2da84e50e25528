// The device cases that hold for any PKCS#11 module, on four written by
// different people: the stand-in, SoftHSM2, tpm2-pkcs11 over a software TPM
// and OpenSC over pcscd with an emulated card in a virtual reader. Each case
// gets a fresh token; a module whose tools are missing fails with the
// package to install.

#include "common/msg_exception.h"
#include "common/wxlogtarget.h"
#include "device/devicesigning.h"
#include "device/keycheck.h"
#include "qmod-shared-lib/src/qmod.h"
#include "qmod-shared-lib/src/qmodcontext.h"
#include "tests/device/card_token.h"
#include "tests/device/softhsm_token.h"
#include "tests/device/token_key.h"
#include "tests/device/tpm_token.h"
#include "tests/qmod/standin.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using testutil::LogCapture;

namespace {

using Bytes = std::vector<unsigned char>;

// A label next to "korvanta" that a careless search would also match.
constexpr const char* kDecoyLabel = "korvanta-old";

// A token of one module, alive while the object lives.
struct TestToken
{
    virtual ~TestToken() = default;
};

template <typename Token>
struct Holder : TestToken
{
    template <typename... Args>
    explicit Holder(Args&&... args) : token(std::forward<Args>(args)...)
    {
    }
    Token token;
};

struct StandinToken : TestToken
{
    explicit StandinToken(bool withKey)
    {
        // A blank token listed before the real one, as SoftHSM2 and
        // tpm2-pkcs11 list theirs after it.
        config.write(withKey ? "blank_token=1" : "blank_token=1\nkeys=0");
    }
    testutil::StandinConfig config;
};

struct ModuleKind
{
    const char* name;
    std::string module;
    const char* pin;
    bool makers; // the maker's manufacturer ID, with the extensions
    // Whether the blank token beside the real one is listed as a token; a
    // card reader lists the blank card's slot without one.
    bool blankIsToken;
    std::function<std::unique_ptr<TestToken>(bool withKey)> makeToken;
};

void PrintTo(const ModuleKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class DeviceOnModule : public testutil::FreshModuleLayer, public ::testing::WithParamInterface<ModuleKind>
{
protected:
    void load(bool withKey)
    {
        const ModuleKind& kind = GetParam();
        try
        {
            token = kind.makeToken(withKey);
        }
        catch (const std::exception& error)
        {
            FAIL() << kind.name << " token: " << error.what();
        }
        LogCapture log;
        ASSERT_EQ(iLoadLib(qmodModule(), qmodFunctionList(), kind.module), QmodLoad::Loaded) << log.dump();
        EXPECT_EQ(qmodExtensions().count, kind.makers ? 15 : 0);
    }

    std::string signText(CK_SLOT_ID slot, const Bytes& hash, Bytes& signature)
    {
        try
        {
            device::Sign(target, GetParam().pin, slot, hash, signature);
            return std::string();
        }
        catch (const msg_exception& error)
        {
            return error.what();
        }
    }

    // Slots with a token present (blank ones included), or all slots.
    static CK_ULONG tokenSlots(CK_BBOOL present = CK_TRUE)
    {
        CK_FUNCTION_LIST_PTR f = qmodFunctionList();
        CK_ULONG count = 0;
        if (f->C_Initialize(nullptr) == CKR_OK)
            f->C_GetSlotList(present, nullptr, &count);
        f->C_Finalize(nullptr);
        return count;
    }

    void TearDown() override
    {
        FreshModuleLayer::TearDown();
        token.reset();
    }

    std::unique_ptr<TestToken> token;
    meridian::WxLogTarget target;
};

TEST_P(DeviceOnModule, blankSlotIgnored_keyFoundByLabel_signaturesVerifyAgainstTheTokensPublicKey)
{
    ASSERT_NO_FATAL_FAILURE(load(true));
    if (GetParam().blankIsToken)
        EXPECT_GE(tokenSlots(), 2u) << "the module lists a blank token beside the real one";
    else
        EXPECT_EQ(tokenSlots(CK_FALSE), tokenSlots() + 1) << "the module lists the blank card's slot";
    EXPECT_EQ(device::ReadPinState(), device::PinState::Unremarkable);

    CK_SLOT_ID slot = 0;
    ASSERT_EQ(device::ProvePin(target, GetParam().pin, slot), "");
    const Bytes point = testutil::readPublicPoint(slot);
    for (unsigned char fill : {0x00, 0x7f, 0xff})
    {
        const Bytes hash(32, fill);
        Bytes signature;
        ASSERT_EQ(signText(slot, hash, signature), "");
        EXPECT_TRUE(testutil::verifyDerSignature(point, hash, signature)) << int(fill);
    }
}

// The check before the upload reads this module's own key: Sign finds it
// (and says nothing of an unchecked signature), a raw signature made by the
// token verifies against it, and the same signature over another hash does
// not.
TEST_P(DeviceOnModule, signatureCheckedAgainstTheKeyTheTokenShows)
{
    ASSERT_NO_FATAL_FAILURE(load(true));
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(device::ProvePin(target, GetParam().pin, slot), "");
    const Bytes hash(32, 0x3c);
    {
        LogCapture log;
        Bytes signature;
        ASSERT_EQ(signText(slot, hash, signature), "");
        EXPECT_FALSE(log.contains("was not checked")) << log.dump();
    }

    {
        QmodBracket bracket;
        ASSERT_EQ(bracket.initialize(), CKR_OK);
        CK_FUNCTION_LIST_PTR f = bracket.functions();
        QmodContext context(target);
        QmodSession session(bracket);
        std::string error;
        ASSERT_EQ(context.rvLogin(session, error, slot, GetParam().pin, CKU_USER, CKF_SERIAL_SESSION), CKR_OK) << error;
        CK_MECHANISM mechanism = {CKM_ECDSA, nullptr, 0};
        unsigned char raw[device::kRawSignatureSize] = {};
        CK_ULONG length = sizeof raw;
        const CK_OBJECT_HANDLE key = device::GetKeyHandle(context, session, "korvanta");
        ASSERT_EQ(f->C_SignInit(session.handle(), &mechanism, key), CKR_OK);
        ASSERT_EQ(f->C_Sign(session.handle(), const_cast<CK_BYTE_PTR>(hash.data()), hash.size(), raw, &length), CKR_OK);
        ASSERT_EQ(length, sizeof raw);
        const device::KeyCheckResult own = device::CheckOnDevice(context, session, key, hash, raw);
        EXPECT_EQ(own.outcome, device::KeyCheck::Verified) << own.detail;
        const device::KeyCheckResult other = device::CheckOnDevice(context, session, key, Bytes(32, 0xc3), raw);
        EXPECT_EQ(other.outcome, device::KeyCheck::Mismatch) << other.detail;
    }
}

TEST_P(DeviceOnModule, wrongPin_loginFailedWithTheModulesCode)
{
    ASSERT_NO_FATAL_FAILURE(load(true));
    LogCapture log;
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(device::ProvePin(target, "999999", slot), "qMOD Login failed.");
    EXPECT_EQ(log.texts(wxLOG_Warning), std::vector<std::string>{"Login failed: 0xa0"}) << log.dump();
}

TEST_P(DeviceOnModule, tokenWithoutKey_signingKeyNotFound)
{
    ASSERT_NO_FATAL_FAILURE(load(false));
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(device::ProvePin(target, GetParam().pin, slot), "");
    Bytes signature;
    EXPECT_EQ(signText(slot, Bytes(32, 0x01), signature), "Unable to find the signing key pair on the Vossel device.");
}

INSTANTIATE_TEST_SUITE_P(
    Modules, DeviceOnModule,
    ::testing::Values(ModuleKind{"standin", testutil::standinPath(), "123456", true, true,
                                 [](bool withKey) { return std::make_unique<StandinToken>(withKey); }},
                      ModuleKind{"softhsm2", testutil::SoftHsmToken::kModule, testutil::SoftHsmToken::kPin, false, true,
                                 [](bool withKey) {
                                     return std::make_unique<Holder<testutil::SoftHsmToken>>(KORVANTA_TEST_WORK_DIR,
                                                                                             withKey, kDecoyLabel);
                                 }},
                      ModuleKind{"tpm2", testutil::TpmToken::kModule, testutil::TpmToken::kPin, false, true,
                                 [](bool withKey) {
                                     return std::make_unique<Holder<testutil::TpmToken>>(KORVANTA_TEST_WORK_DIR,
                                                                                         withKey, kDecoyLabel);
                                 }},
                      ModuleKind{"pcsc", testutil::CardToken::kModule, testutil::CardToken::kPin, false, false,
                                 [](bool withKey) {
                                     return std::make_unique<Holder<testutil::CardToken>>(KORVANTA_TEST_WORK_DIR,
                                                                                          withKey, kDecoyLabel);
                                 }}),
    [](const ::testing::TestParamInfo<ModuleKind>& info) { return std::string(info.param.name); });

} // namespace
