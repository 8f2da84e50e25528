// A whole signing session's calls to a service addressed as [::1]: the
// reference service on 127.0.0.1 behind a relay that listens on ::1 only.
#include <gtest/gtest.h>

#include "api/korvantaapihelper.h"
#include "tests/common/vetted.h"
#include "tests/service/http_call.h"
#include "tests/service/service_process.h"
#include "tests/service/test_key.h"
#include "tests/wire/loopback_servers.h"

#include <cpprest/asyncrt_utils.h>

#include <csignal>

using namespace testutil;

namespace conv = utility::conversions;

// Takes one session from the update check to the upload with every helper call going through the
// relay, then checks the service's own record of it.
TEST(Ipv6Session, wholeSession_throughTheIpv6Literal)
{
    const std::string token = "v6-token";
    const std::string bearer = "v6-bearer-71c2";
    TestKey key;
    ServiceProcess service({"--session", token + "," + bearer, "--public-key", writeTempFile("pub", key.publicDer()),
                            "--ready-after", "1"});
    const std::string& base = service.baseUrl();
    // The port is what follows the last colon of the base address, since the first colon belongs
    // to "http:".
    testutil::Ipv6Relay relay(static_cast<unsigned short>(std::stoi(base.substr(base.rfind(':') + 1))));

    KorvantaApiHelper helper;
    helper.SetBaseUrl(testutil::Vetted(relay.url()));
    helper.m_authorization = conv::to_string_t("Bearer " + bearer);
    const auto t = conv::to_string_t(token);
    EXPECT_EQ(helper.GetUpdateUrl("signer", "1.4.1"), "");
    helper.AcceptSignature(t);
    // With --ready-after 1 the first question is answered no and the second yes, so the order of
    // these two lines matters.
    EXPECT_FALSE(helper.IsReadyForSigning(t));
    EXPECT_TRUE(helper.IsReadyForSigning(t));
    const auto hash = helper.GetDocumentHash(t);
    ASSERT_TRUE(hash);
    helper.UploadDocumentSignature(t, key.sign(*hash));

    // The status is asked of the service directly, past the relay, so this query does not add to
    // the relay's count.
    const auto status = serviceStatus(base);
    EXPECT_TRUE(status.at(U("sessions")).at(0).at(U("signatureVerified")).as_bool());
    EXPECT_EQ(status.at(U("requests")).as_array().size(), 6u);
    // Six helper calls were made, the readiness check twice, and each is expected to open a
    // connection of its own.
    EXPECT_EQ(relay.connections(), 6u);
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}
