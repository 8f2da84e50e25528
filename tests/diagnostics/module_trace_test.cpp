// The module trace of a whole signing session without a window: with the
// setting on, every PKCS#11 call writes one record (function, slot or
// session, the code in hex with its name, the time it took) and nothing
// else; a wrong PIN shows as C_Login with CKR_PIN_INCORRECT, and no record
// holds the PIN or the session's tokens. Off, the session writes none.

#include "diagnostics/report.h"
#include "qmod-shared-lib/src/qmodtrace.h"
#include "tests/session/session_fixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace testutil;

namespace {

constexpr const char* kWrongPin = "918273";
constexpr const char* kRightPin = "123456";

struct TraceCase
{
    const char* name;
    bool trace;
    const char* pin;
    std::vector<std::string> recorded; // each is part of one trace record
};
KORVANTA_PRINT_AS_NAME(TraceCase)

class ModuleTrace : public SessionTest, public ::testing::WithParamInterface<TraceCase>
{
protected:
    void TearDown() override
    {
        diagnostics::SetModuleTrace(false);
        SessionTest::TearDown();
    }
};

TEST_P(ModuleTrace, oneRecordPerCall_namesFunctionAndCode_neverTheSecrets)
{
    const TraceCase& c = GetParam();
    StartService();
    diagnostics::SetModuleTrace(c.trace);
    testutil::LogCapture log;
    m_view.pins = {std::string(c.pin)};
    m_view.retries = {false};
    BeginWithService();
    ASSERT_TRUE(PumpUntil(
        [&] { return m_session->State() == SessionState::Stopped || m_session->State() == SessionState::Closed; }));

    // Nothing but the fixed fields: no argument's bytes can hide in a record.
    const std::regex record(R"(PKCS#11 C_[A-Za-z]+( slot \d+| session 0x[0-9a-f]+)?)"
                            R"(( data \d+ bytes, signature \d+ bytes)?: 0x[0-9a-f]+( CKR_[A-Z_]+)? \(\d+ us\))");
    std::vector<std::string> traced;
    for (const auto& entry : log.records())
    {
        for (const std::string& secret : {std::string(c.pin), kToken, kBearer})
            EXPECT_EQ(entry.text.find(secret), std::string::npos) << entry.text;
        if (entry.text.rfind("PKCS#11 ", 0) == 0)
        {
            EXPECT_TRUE(std::regex_match(entry.text, record)) << entry.text;
            traced.push_back(entry.text);
        }
    }
    // Traced, the session writes records; untraced, none.
    EXPECT_EQ(!traced.empty(), c.trace) << (traced.empty() ? std::string("no trace record") : traced.front());
    for (const std::string& part : c.recorded)
    {
        bool found = false;
        for (const std::string& text : traced)
            found = found || text.find(part) != std::string::npos;
        EXPECT_TRUE(found) << "no trace record holds " << part;
    }
    m_standin.expectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleTrace,
                         ::testing::Values(TraceCase{"wrongPin_traced",
                                                     true,
                                                     kWrongPin,
                                                     {"PKCS#11 C_Initialize: 0x0 CKR_OK", "PKCS#11 C_OpenSession slot ",
                                                      "PKCS#11 C_Login session 0x", ": 0xa0 CKR_PIN_INCORRECT"}},
                                           TraceCase{"signed_traced",
                                                     true,
                                                     kRightPin,
                                                     {"PKCS#11 C_Login session 0x", "PKCS#11 C_SignInit session 0x",
                                                      "data 32 bytes, signature 64 bytes: 0x0 CKR_OK",
                                                      "PKCS#11 C_Finalize: 0x0 CKR_OK"}},
                                           TraceCase{"wrongPin_untraced", false, kWrongPin, {}}),
                         [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

// The names a record gives a code: the standard's own, a maker's code by its
// offset in the vendor range, nothing for a code the standard does not know.
TEST(ResultNames, standardVendorAndUnknownCodes)
{
    struct Row
    {
        CK_RV rv;
        const char* text;
    };
    for (const Row& row :
         {Row{CKR_OK, "0x0 CKR_OK"}, Row{CKR_PIN_INCORRECT, "0xa0 CKR_PIN_INCORRECT"},
          Row{CKR_PIN_LOCKED, "0xa4 CKR_PIN_LOCKED"}, Row{CKR_BUFFER_TOO_SMALL, "0x150 CKR_BUFFER_TOO_SMALL"},
          Row{CKR_CRYPTOKI_ALREADY_INITIALIZED, "0x191 CKR_CRYPTOKI_ALREADY_INITIALIZED"},
          Row{CKR_FUNCTION_REJECTED, "0x200 CKR_FUNCTION_REJECTED"},
          Row{CKR_VENDOR_DEFINED, "0x80000000 CKR_VENDOR_DEFINED+0x0"},
          Row{CKR_VENDOR_DEFINED + 0x2a, "0x8000002a CKR_VENDOR_DEFINED+0x2a"}, Row{0x999, "0x999"}})
        EXPECT_EQ(qmodtrace::RvText(row.rv), row.text);
}

} // namespace
