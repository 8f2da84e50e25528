// The API address of a sign command against the origins that the user chose:
// refused before any request, or used when the stored address names it.

#include "tests/ui/window_fixture.h"

#include <filesystem>
#include <fstream>

namespace {

const std::string kToken = "sess-origin";
const std::string kBearer = "bearer-origin";

// "127.1" reaches the service on 127.0.0.1 through the resolver, but is not
// a loopback host written literally: only a stored address can make it trusted.
std::string unlistedAddressOf(const std::string& baseUrl)
{
    return "http://127.1:" + baseUrl.substr(baseUrl.rfind(':') + 1);
}

class OriginTest : public WindowTest
{
protected:
    void StartService(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--session", kToken + "," + kBearer};
        args.insert(args.end(), extra.begin(), extra.end());
        m_service = std::make_unique<ReferenceService>(args);
    }

    std::size_t RequestsSeen() const { return m_service->status().at(_XPLATSTR("requests")).as_array().size(); }

    std::unique_ptr<ReferenceService> m_service;
};

} // namespace

TEST_F(OriginTest, unknownApiAddress_isRefusedEscapedBeforeAnyRequest)
{
    StartService();
    const std::string api = unlistedAddressOf(m_service->baseUrl()) + "/a?x=1&y=<b>";
    OpenWindow({SignCommand(kToken, kBearer, api)});
    ASSERT_TRUE(PumpUntil([&] { return !Page().empty(); }));
    EXPECT_EQ(Page(), "<br/>Refused the signing service address " + unlistedAddressOf(m_service->baseUrl()) +
                          "/a?x=1&amp;y=&lt;b&gt;: it is not a known signing service.");
    EXPECT_EQ(GaugeValue(), 1);
    EXPECT_EQ(RequestsSeen(), 0u);
}

TEST_F(OriginTest, apiAddressOfTheStoredServerOrigin_isUsed)
{
    StartService({"--fault", "update=status:503:Unavailable"});
    const std::string stored = unlistedAddressOf(m_service->baseUrl());
    std::filesystem::create_directories(m_home + "/config");
    std::ofstream(m_home + "/config/Korvanta Signer.conf") << "[Connection]\nServerURL=" << stored << "/api\n";

    OpenWindow({SignCommand(kToken, kBearer, stored + "/")});
    wxTEST_DIALOG(EXPECT_TRUE(PumpUntil([&] { return GaugeValue() == 0; })),
                  ExpectError("Failed to accept document for signing: API error: error calling updateUrl: "
                              "Unavailable Error Code: 503"));
    EXPECT_EQ(Page(), "<br/>Connecting to: " + stored + "/<br/>Confirm location from a registered device.");
    EXPECT_EQ(RequestsSeen(), 1u);
}
