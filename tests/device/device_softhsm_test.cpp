#include "common/msg_exception.h"
#include "common/wxlogtarget.h"
#include "qmod-shared-lib/src/qmod.h"
#include "tests/device/softhsm_token.h"
#include "tests/device/token_key.h"
#include "tests/qmod/standin.h"
#include "ui/device/devicesigning.h"

#include <gtest/gtest.h>

#include <memory>

using testsupport::LogCapture;
using testsupport::SoftHsmToken;

namespace {

using Bytes = std::vector<unsigned char>;

class DeviceSoftHsm : public ::testing::Test
{
protected:
    // An ASSERT here returns from this helper alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void load(bool withKey)
    {
        token = std::make_unique<SoftHsmToken>(KORVANTA_TEST_WORK_DIR, withKey);
        LogCapture log;
        ASSERT_EQ(iLoadLib(qmodModule(), qmodFunctionList(), SoftHsmToken::kModule), 0) << log.dump();
        // Another maker's module: accepted without the maker's extensions.
        EXPECT_EQ(qmodExtensions().count, 0);
        EXPECT_TRUE(log.hasPrefix(wxLOG_Message, "Library manufacturer: SoftHSM")) << log.dump();
    }

    // Empty text means that Sign returned normally. Other exception types are not caught and fail
    // the test.
    std::string signText(CK_SLOT_ID slot, const Bytes& hash, Bytes& signature)
    {
        try
        {
            device::Sign(target, SoftHsmToken::kPin, slot, hash, signature);
            return std::string();
        }
        catch (const msg_exception& error)
        {
            return error.what();
        }
    }

    std::unique_ptr<SoftHsmToken> token;
    meridian::WxLogTarget target;
};

TEST_F(DeviceSoftHsm, slotSearchLoginAndSignature_verifiedAgainstTokensPublicKey)
{
    ASSERT_NO_FATAL_FAILURE(load(true));
    CK_SLOT_ID slot = 0;
    // SoftHSM2 lists a blank token beside the initialised one; it is ignored.
    ASSERT_EQ(device::ProvePin(target, SoftHsmToken::kPin, slot), "");

    const Bytes point = testsupport::readPublicPoint(slot);
    for (unsigned char fill : {0x00, 0x7f, 0xff})
    {
        const Bytes hash(32, fill);
        Bytes signature;
        ASSERT_EQ(signText(slot, hash, signature), "");
        EXPECT_TRUE(testsupport::verifyDerSignature(point, hash, signature));
    }
}

TEST_F(DeviceSoftHsm, wrongPin_loginFailedWithModulesCode)
{
    ASSERT_NO_FATAL_FAILURE(load(true));
    LogCapture log;
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(device::ProvePin(target, "999999", slot), "qMOD Login failed.");
    // 0xa0 is CKR_PIN_INCORRECT, logged as the module returned it, while the user's text carries
    // no code.
    EXPECT_EQ(log.texts(wxLOG_Warning), std::vector<std::string>{"Login failed: 0xa0"});
}

TEST_F(DeviceSoftHsm, tokenWithoutKey_signingKeyNotFound)
{
    ASSERT_NO_FATAL_FAILURE(load(false));
    CK_SLOT_ID slot = 0;
    // The PIN is proven even without a key pair, so the missing key first shows when signing.
    ASSERT_EQ(device::ProvePin(target, SoftHsmToken::kPin, slot), "");
    Bytes signature;
    EXPECT_EQ(signText(slot, Bytes(32, 0x01), signature), "Unable to find the signing key pair on the Vossel device.");
}

} // namespace
