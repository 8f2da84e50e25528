// A window that closes cancels the helper's requests: the one in flight ends
// at once, and nothing more is sent. Against the real reference service,
// which holds the answer for a minute.
#include <gtest/gtest.h>

#include "api/korvantaapihelper.h"
#include "tests/common/testutil.h"
#include "tests/common/vetted.h"
#include "tests/service/http_call.h"
#include "tests/service/service_process.h"

#include <cpprest/asyncrt_utils.h>

#include <csignal>
#include <functional>
#include <future>

using namespace testutil;

namespace conv = utility::conversions;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "cancel-tok";
const std::string kBearer = "cancel-bearer-2e91";

struct CallCase
{
    const char* name;
    const char* endpoint; // as the service's --fault names it
    const char* heldPath; // the end of the path the service says it holds
    std::function<void(KorvantaApiHelper&)> call;
};

KORVANTA_PRINT_AS_NAME(CallCase)

utility::string_t token()
{
    return conv::to_string_t(kToken);
}

std::string failureOf(const std::function<void(KorvantaApiHelper&)>& call, KorvantaApiHelper& helper)
{
    return testutil::UserFailureOf([&] { call(helper); });
}

// Leaves out the status calls, which are the test's own. The comparison adds 1 or 0 to the count.
size_t requestsSeen(const ServiceProcess& service)
{
    size_t n = 0;
    // Kept in a named variable because as_array() returns a reference into it; with
    // serviceStatus() called in the loop header, the loop could run over a destroyed temporary.
    const web::json::value status = serviceStatus(service.baseUrl());
    for (const auto& request : status.at(U("requests")).as_array())
        n += request.at(U("path")).as_string() != U("/_status");
    return n;
}

// GoogleTest builds a new fixture for each test, so no test inherits a cancelled helper. That
// matters because a cancel also stops later calls.
class HelperCancel : public ::testing::TestWithParam<CallCase>
{
protected:
    // An empty fault leaves the option out. The session is given no hash and isn't accepted
    // beforehand, since the tests cancel before an answer is used.
    std::unique_ptr<ServiceProcess> StartService(const std::string& fault)
    {
        std::vector<std::string> args{"--session", kToken + "," + kBearer, "--ready-after", "0"};
        if (!fault.empty())
            args.insert(args.end(), {"--fault", fault});
        auto service = std::make_unique<ServiceProcess>(args);
        m_helper.SetBaseUrl(testutil::Vetted(service->baseUrl()));
        m_helper.m_authorization = conv::to_string_t("Bearer " + kBearer);
        return service;
    }

    KorvantaApiHelper m_helper;
};

// pending is declared after service and so destroyed first, and a future from std::async waits for
// its thread there. The call therefore ends before the service goes, even when an assertion
// returns early, though that may take as long as the held answer.
TEST_P(HelperCancel, cancelDuringHeldAnswer_endsTheCallAtOnce)
{
    const CallCase& c = GetParam();
    auto service = StartService(std::string(c.endpoint) + "=slow:60000");
    // The async policy forces a separate thread; a deferred call would not start until get(), and
    // the service would never report it as held.
    auto pending = std::async(std::launch::async, [&] { return failureOf(c.call, m_helper); });
    // Output such as "/update held 60000 ms" shows that the request has arrived, so the cancel
    // meets a call in flight and not one still to be sent.
    ASSERT_TRUE(service->waitForOutput(std::string(c.heldPath) + " held 60000 ms", 10s)) << service->output();

    m_helper.CancelRequests();
    // Far sooner than the held answer would come.
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pending.get(), kRequestsCancelledMessage);
    EXPECT_EQ(service->stop(SIGTERM), 0) << service->output();
}

TEST_P(HelperCancel, callAfterCancel_failsWithoutSending)
{
    const CallCase& c = GetParam();
    auto service = StartService("");
    // Nothing is in flight yet, so this checks that the cancel lasts and isn't spent on the
    // requests of the moment.
    m_helper.CancelRequests();
    EXPECT_EQ(failureOf(c.call, m_helper), kRequestsCancelledMessage);
    EXPECT_EQ(requestsSeen(*service), 0u);
    EXPECT_EQ(service->stop(SIGTERM), 0) << service->output();
}

// The upload's 64 bytes of value 1 are filler: both tests end before a verdict on them.
INSTANTIATE_TEST_SUITE_P(
    Calls, HelperCancel,
    ::testing::Values(
        CallCase{"updateCheck", "update", "/update", [](KorvantaApiHelper& h) { h.GetUpdateUrl("signer", "1.4.1"); }},
        CallCase{"accept", "accept", "/accept", [](KorvantaApiHelper& h) { h.AcceptSignature(token()); }},
        CallCase{"readyCheck", "ready", "/ready-for-signing",
                 [](KorvantaApiHelper& h) { h.IsReadyForSigning(token()); }},
        CallCase{"hashDownload", "download", "/download-document",
                 [](KorvantaApiHelper& h) { h.GetDocumentHash(token()); }},
        CallCase{"upload", "upload", "/upload-signature",
                 [](KorvantaApiHelper& h) { h.UploadDocumentSignature(token(), std::vector<unsigned char>(64, 1)); }}),
    [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

} // namespace
