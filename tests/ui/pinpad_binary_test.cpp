// The real binary with a PIN-pad reader: the card stack of the device tests
// with its serial GemPC PinPad (tests/device/pinpad_reader.py), OpenSC's
// PKCS#11 module as the module library, the reference service, the window
// watched from the X server. The person at the pad types the right PIN once
// and the signature is uploaded; or takes their time, and the window, closed
// meanwhile, leaves the screen at once and uploads nothing.

#include "qmod-shared-lib/src/qmod.h"
#include "tests/common/child_process.h"
#include "tests/common/testutil.h"
#include "tests/device/card_token.h"
#include "tests/device/token_key.h"
#include "tests/service/http_call.h"
#include "tests/service/service_process.h"
#include "tests/service/service_record.h"
#include "tests/ui/xserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace conv = utility::conversions;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testutil::CardToken;
using testutil::XServer;

using namespace testutil;

namespace {

const std::string kToken = "pad-1c9e";
const std::string kBearer = "pad-bearer-5e21";

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool waitFor(const std::function<bool()>& f, std::chrono::milliseconds timeout)
{
    return testutil::WaitFor(f, timeout, 5ms);
}

struct BinaryPadCase
{
    const char* name;
    const char* pad;    // what the pad does: "MODE [PIN] [DELAY_MS]"
    bool closeAtThePad; // the user closes the window while the pad waits
};

KORVANTA_PRINT_AS_NAME(BinaryPadCase)

class PinPadBinary : public ::testing::TestWithParam<BinaryPadCase>
{
protected:
    testutil::TempDir m_homeDir{"home"};
    const std::string m_home = m_homeDir.str();
};

TEST_P(PinPadBinary, onePadEntrySigns_orTheCloseLetsGoAtOnce)
{
    const BinaryPadCase& c = GetParam();
    XServer x;
    ASSERT_TRUE(x.ok()) << "no X display";
    std::optional<CardToken> card;
    try
    {
        card.emplace(KORVANTA_TEST_WORK_DIR, CardToken::PinPad{});
    }
    catch (const std::exception& error)
    {
        FAIL() << "card stack: " << error.what();
    }
    card->padAnswers(c.pad);
    // The service checks the upload against the card's own key.
    ASSERT_EQ(iLoadLib(qmodModule(), qmodFunctionList(), CardToken::kModule), QmodLoad::Loaded);
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    ASSERT_EQ(qmodFunctionList()->C_Initialize(nullptr), CKR_OK);
    qmodFunctionList()->C_GetSlotList(CK_TRUE, &slot, &count);
    qmodFunctionList()->C_Finalize(nullptr);
    const std::vector<unsigned char> point = testutil::readPublicPoint(slot);
    const std::string key = m_home + "/card.key";
    std::ofstream(key, std::ios::binary)
        .write(reinterpret_cast<const char*>(point.data()), static_cast<std::streamsize>(point.size()));
    ServiceProcess service({"--session", kToken + "," + kBearer, "--public-key", key});
    const std::string api = conv::to_utf8string(web::uri::encode_data_string(conv::to_string_t(service.baseUrl())));
    testutil::ChildProcess app(
        {KORVANTA_SIGNER_BIN, "korvanta-signer:?token=" + kToken + "&jwt=" + kBearer + "&api=" + api},
        {"HOME=" + m_home, "XDG_CONFIG_HOME=" + m_home + "/config", "XDG_DATA_HOME=" + m_home + "/data",
         "QMOD_LIBRARY=" + std::string(CardToken::kModule), "no_proxy=127.0.0.1,localhost"},
        m_home + "/app.out");

    std::optional<Window> window;
    ASSERT_TRUE(waitFor([&] { return (window = x.findMainWindow(app.pid())) && x.viewable(*window); }, 20s))
        << "the window never showed";
    if (c.closeAtThePad)
    {
        ASSERT_TRUE(waitFor([&] { return card->padAsked(); }, 30s)) << "the pad was never asked";
        const auto closed = Clock::now();
        x.sendClose(*window);
        EXPECT_TRUE(waitFor([&] { return !x.viewable(*window); }, 15s));
        const long long unmappedMs = msSince(closed);
        EXPECT_TRUE(waitFor([&] { return !app.running(); }, 60s));
        std::cout << "[ measured ] " << c.name << ": unmapped after " << unmappedMs << " ms, exited after "
                  << msSince(closed) << " ms of the close\n";
        EXPECT_LE(unmappedMs, 200) << "the window stayed on the screen while the pad waited";
        EXPECT_EQ(app.exitCode(), std::optional<int>(0));
        EXPECT_TRUE(waitFor([&] { return openConnections(service.baseUrl()) == 0; }, 30s));
        EXPECT_EQ(recordedCount(service.baseUrl(), "POST upload-signature"), 0);
        EXPECT_EQ(card->padEntries(), 1);
        return;
    }
    ASSERT_TRUE(waitFor([&] { return recordedCount(service.baseUrl(), "POST upload-signature") == 1; }, 60s))
        << testutil::ReadFile(m_home + "/app.out");
    const auto verified =
        serviceStatus(service.baseUrl()).at(_XPLATSTR("sessions")).at(0).at(_XPLATSTR("signatureVerified"));
    EXPECT_TRUE(verified.is_boolean() && verified.as_bool());
    EXPECT_EQ(card->padEntries(), 1) << "the PIN typed more than once on the pad";
    // "Signing completed.": dismissed as a user would, and the program ends.
    std::optional<Window> success;
    ASSERT_TRUE(waitFor([&] { return (success = x.findMainWindow(app.pid(), "Success")).has_value(); }, 20s));
    x.sendClose(*success);
    EXPECT_TRUE(waitFor([&] { return !app.running(); }, 20s));
    EXPECT_EQ(app.exitCode(), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Cases, PinPadBinary,
                         ::testing::Values(BinaryPadCase{"rightPin_onePadEntry", "right 123456", false},
                                           BinaryPadCase{"slowPad_closedWhileItWaits", "right 123456 4000", true}),
                         [](const ::testing::TestParamInfo<BinaryPadCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
