#include "api/korvantaapihelper.h"
#include "common/buildconfig.h"
#include "common/msg_exception.h"
#include "orchestrator/api/ApiConfiguration.h"
#include "tests/common/vetted.h"

#include "tests/api/support/scripted_server.h"
#include "tests/common/logcapture.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <boost/asio/ssl.hpp>

#include <functional>
#include <typeinfo>

using testsupport::ScriptedAnswer;
using testsupport::ScriptedServer;

namespace {

utility::string_t T(const std::string& text)
{
    return utility::conversions::to_string_t(text);
}

const std::string kValidHash = "3q2+7wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhs="; // 44 characters, 32 bytes

// The helper's calls by name; `token` goes to the session calls.
using HelperCall = std::function<void(KorvantaApiHelper&)>;
const std::vector<std::pair<std::string, HelperCall>> kCalls = {
    {"GetUpdateUrl", [](KorvantaApiHelper& h) { h.GetUpdateUrl("signer", "1.4.1"); }},
    {"AcceptSignature", [](KorvantaApiHelper& h) { h.AcceptSignature(T("tok")); }},
    {"IsReadyForSigning", [](KorvantaApiHelper& h) { h.IsReadyForSigning(T("tok")); }},
    {"GetDocumentHash", [](KorvantaApiHelper& h) { h.GetDocumentHash(T("tok")); }},
    {"UploadDocumentSignature",
     [](KorvantaApiHelper& h) {
         h.UploadDocumentSignature(T("tok"), {1, 2, 3});
     }},
};

std::string messageOf(const HelperCall& call, KorvantaApiHelper& helper)
{
    return testutil::UserFailureOf([&] { call(helper); });
}

// What kind of exception leaves a call.
std::string failureOf(const HelperCall& call, KorvantaApiHelper& helper)
{
    try
    {
        call(helper);
    }
    catch (const msg_exception& e)
    {
        return std::string("msg_exception: ") + e.what();
    }
    catch (const web::json::json_exception&)
    {
        return "the REST library's JSON exception";
    }
    catch (const std::exception& e)
    {
        if (typeid(e) != typeid(std::runtime_error))
            return "another standard exception";
        return *e.what() ? "a plain std::runtime_error with its text" : "a plain std::runtime_error without text";
    }
    return "no exception";
}

class ServiceHelper : public ::testing::Test
{
protected:
    ServiceHelper()
    {
        wxLog::SetLogLevel(wxLOG_Info);
        helper.SetBaseUrl(testsupport::Vetted(server.url()));
        helper.m_authorization = T("Bearer b-token");
    }

    bool logged(const std::string& text) const { return log.contains(text); }

    // Every record that reaches the log target, at the application's threshold.
    testutil::LogCapture log;
    ScriptedServer server;
    KorvantaApiHelper helper;
};

} // namespace

TEST_F(ServiceHelper, construction_usesTheDeploymentConstants)
{
    KorvantaApiHelper fresh;
    EXPECT_EQ(utility::conversions::to_utf8string(fresh.configuration()->getBaseUrl()), KORVANTA_DEFAULT_API_URL);
    EXPECT_EQ(KorvantaApiHelper::DefaultApiUrl(), KORVANTA_DEFAULT_API_URL);
    EXPECT_EQ(utility::conversions::to_utf8string(fresh.configuration()->getUserAgent()), KORVANTA_USER_AGENT);
    EXPECT_TRUE(fresh.m_authorization.empty());
}

TEST_F(ServiceHelper, sessionRun_sendsTheExactRequests)
{
    server.script(ScriptedAnswer::json(R"({"required":false})"));
    server.script(ScriptedAnswer::json(""));
    server.script(ScriptedAnswer::json(R"({"id":1,"name":"n","sessionId":"s"})"));
    server.script(ScriptedAnswer::json("{\"data\":\"" + kValidHash + "\"}"));
    server.script(ScriptedAnswer::json(""));

    EXPECT_EQ(helper.GetUpdateUrl("signer", "1.4.1"), "");
    helper.AcceptSignature(T("tok"));
    EXPECT_TRUE(helper.IsReadyForSigning(T("tok")));
    EXPECT_EQ(helper.GetDocumentHash(T("tok"))->size(), 32u);
    helper.UploadDocumentSignature(T("tok"), std::vector<unsigned char>{0x30, 0x06, 0xff});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    const char* const expected[][3] = {
        {"GET", "/api/update", "appId=signer&version=1.4.1"},
        {"POST", "/api/v1/signature-sessions/tok/accept", ""},
        {"GET", "/api/v1/signature-sessions/tok/ready-for-signing", ""},
        {"GET", "/api/v1/signature-sessions/tok/download-document", ""},
        {"POST", "/api/v1/signature-sessions/tok/upload-signature", ""},
    };
    for (size_t i = 0; i < requests.size(); ++i)
    {
        SCOPED_TRACE(requests[i].path);
        EXPECT_EQ(requests[i].method, expected[i][0]);
        EXPECT_EQ(requests[i].path, expected[i][1]);
        EXPECT_EQ(requests[i].query, expected[i][2]);
        EXPECT_EQ(requests[i].header("Accept"), "application/json");
        EXPECT_EQ(requests[i].header("User-Agent"), KORVANTA_USER_AGENT);
        // The update check comes first in a run and does not set the key.
        if (i == 0)
            EXPECT_FALSE(requests[i].hasHeader("Authorization"));
        else
            EXPECT_EQ(requests[i].header("Authorization"), "Bearer b-token");
        EXPECT_EQ(requests[i].body, i == 4 ? R"({"data":"MAb/"})" : "");
    }
    EXPECT_FALSE(logged("Jwt is empty."));
}

TEST_F(ServiceHelper, emptyAuthorization_logsWarningAndSendsNoHeader)
{
    helper.m_authorization.clear();
    helper.AcceptSignature(T("tok"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(server.requests()[0].hasHeader("Authorization"));
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, static_cast<wxLogLevel>(wxLOG_Warning));
    EXPECT_EQ(log.records()[0].text, "Jwt is empty.");
}

TEST_F(ServiceHelper, setCookie_fromAnyAnswer_isReplayedUntilReplaced)
{
    ScriptedAnswer failing = ScriptedAnswer::json("{}", 500);
    failing.headers = {{"set-cookie", "SID=abc; Path=/; HttpOnly"}};
    server.script(failing);
    server.script(ScriptedAnswer::json("{}"));
    ScriptedAnswer replacing = ScriptedAnswer::json("{}");
    replacing.headers = {{"Set-Cookie", "SID=def"}};
    server.script(replacing);

    EXPECT_THROW(helper.GetUpdateUrl("signer", "1"), msg_exception);
    helper.GetUpdateUrl("signer", "1");
    helper.AcceptSignature(T("t"));
    helper.AcceptSignature(T("t"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(requests[0].hasHeader("Cookie"));
    EXPECT_EQ(requests[1].header("Cookie"), "SID=abc; Path=/; HttpOnly");
    EXPECT_EQ(requests[2].header("Cookie"), "SID=abc; Path=/; HttpOnly");
    EXPECT_EQ(requests[3].header("Cookie"), "SID=def");
}

TEST_F(ServiceHelper, errorStatuses_becomeTheUserTexts)
{
    struct Row
    {
        const char* call;
        web::http::status_code status;
        const char* expected;
    };
    const Row rows[] = {
        {"GetUpdateUrl", 401, "API error: error calling updateUrl: Nope Error Code: 401"},
        {"GetUpdateUrl", 404, "API error: error calling updateUrl: Nope Error Code: 404"},
        {"AcceptSignature", 401, "Authentication with the server failed."},
        {"AcceptSignature", 404, "API error: error calling acceptSignature: Nope Error Code: 404"},
        {"IsReadyForSigning", 401, "API error: error calling readyForSigning: Nope Error Code: 401"},
        {"IsReadyForSigning", 500, "API error: error calling readyForSigning: Nope Error Code: 500"},
        {"GetDocumentHash", 401, "API error: error calling downloadDocumentHash: Nope Error Code: 401"},
        {"GetDocumentHash", 404, "API error: error calling downloadDocumentHash: Nope Error Code: 404"},
        {"UploadDocumentSignature", 401, "API error: error calling uploadSignature: Nope Error Code: 401"},
        {"UploadDocumentSignature", 400, "API error: error calling uploadSignature: Nope Error Code: 400"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.call) + " " + std::to_string(row.status));
        ScriptedAnswer answer = ScriptedAnswer::json("{}", row.status);
        answer.reason = "Nope";
        server.script(answer);
        for (const auto& [name, call] : kCalls)
        {
            if (name == row.call)
            {
                EXPECT_EQ(messageOf(call, helper), row.expected);
            }
        }
    }
}

TEST_F(ServiceHelper, wrongContentType_becomesAnApiErrorOf500)
{
    ScriptedAnswer html = ScriptedAnswer::json("<html/>");
    html.contentType = "text/html";
    server.script(html);
    EXPECT_EQ(messageOf(kCalls[1].second, helper),
              "API error: error calling acceptSignature: unexpected response type: text/html Error Code: 500");
}

TEST_F(ServiceHelper, isReadyForSigning_404_isFalseWithoutAnyRecord)
{
    server.script(ScriptedAnswer::json("{}", 404));
    EXPECT_FALSE(helper.IsReadyForSigning(T("tok")));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ServiceHelper, isReadyForSigning_handsOnTheDocumentNameOfTheAnswer)
{
    // The name is passed on as the service sent it; cleaning it is the
    // business of whoever shows it.
    const struct
    {
        const char* body;
        std::string name;
    } cases[] = {
        {R"({"id":1,"name":"contract.pdf","sessionId":"s"})", "contract.pdf"},
        {R"({"id":1,"name":"Vertrag \u00fc \u202eabc","sessionId":"s"})", "Vertrag \xc3\xbc \xe2\x80\xae"
                                                                          "abc"},
        {R"({"id":1,"name":"","sessionId":"s"})", ""},
        {R"({"id":1,"sessionId":"s"})", ""},
        {R"({"id":1,"name":null})", ""},
        {R"({"id":1,"name":12})", ""},
    };
    for (const auto& c : cases)
    {
        server.script(ScriptedAnswer::json(c.body));
        std::string name = "left over";
        EXPECT_TRUE(helper.IsReadyForSigning(T("tok"), name)) << c.body;
        EXPECT_EQ(name, c.name) << c.body;
    }
}

TEST_F(ServiceHelper, unreachableService_givesTheConnectionTextOfEachCall)
{
    testsupport::DroppingServer dropping;
    for (const std::string& url : {testsupport::refusingUrl(), dropping.url()})
    {
        helper.SetBaseUrl(testsupport::Vetted(url));
        for (const auto& [name, call] : kCalls)
        {
            SCOPED_TRACE(name + " " + url);
            const std::string prefix = name == "GetUpdateUrl"
                                           ? "Connection error: "
                                           : "Connection error - ensure that your internet connection works: ";
            const std::string message = messageOf(call, helper);
            EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
            EXPECT_GT(message.size(), prefix.size()) << message;
        }
    }
}

TEST_F(ServiceHelper, otherFailures_flattenedOnUpdateCheckOnlyPassedUnchangedElsewhere)
{
    struct Row
    {
        const char* cause;
        bool badAddress; // else the answer is malformed JSON
        const char* call;
        const char* leaves;
    };
    const Row rows[] = {
        {"malformed JSON", false, "GetUpdateUrl", "a plain std::runtime_error with its text"},
        {"malformed JSON", false, "IsReadyForSigning", "the REST library's JSON exception"},
        {"malformed JSON", false, "GetDocumentHash", "the REST library's JSON exception"},
        {"unusable address", true, "GetUpdateUrl", "a plain std::runtime_error with its text"},
        // An address error is not the service's failure: no msg_exception.
        {"unusable address", true, "AcceptSignature", "another standard exception"},
    };
    server.setFallback(ScriptedAnswer::json("{\"url\":"));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.cause) + " " + row.call);
        helper.SetBaseUrl(row.badAddress ? testsupport::Stored("no address at all")
                                         : testsupport::Vetted(server.url()));
        for (const auto& [name, call] : kCalls)
        {
            if (name == row.call)
            {
                EXPECT_EQ(failureOf(call, helper), row.leaves);
            }
        }
    }
}

TEST_F(ServiceHelper, getUpdateUrl_returnsTheUrlOrEmpty)
{
    const std::pair<const char*, const char*> rows[] = {
        {R"({"url":"https://dl.example/new?a=1&b=\u00e4","required":true})", "https://dl.example/new?a=1&b=\xC3\xA4"},
        {R"({"required":true})", ""},
        {R"({"url":null})", ""},
        {R"({"url":3})", ""},
    };
    for (const auto& [body, url] : rows)
    {
        SCOPED_TRACE(body);
        server.script(ScriptedAnswer::json(body));
        EXPECT_EQ(helper.GetUpdateUrl("signer", "1.4.1"), url);
    }
}

TEST_F(ServiceHelper, getDocumentHash_exactly32BytesOfStrictBase64)
{
    server.script(ScriptedAnswer::json("{\"data\":\"" + kValidHash + "\"}"));
    const auto hash = helper.GetDocumentHash(T("tok"));
    const std::vector<unsigned char> expected = {0xde, 0xad, 0xbe, 0xef, 0,  1,  2,  3,  4,  5,  6,
                                                 7,    8,    9,    10,   11, 12, 13, 14, 15, 16, 17,
                                                 18,   19,   20,   21,   22, 23, 24, 25, 26, 27};
    EXPECT_EQ(*hash, expected);

    // Unused bits of the last group that are not zero carry no data.
    server.script(ScriptedAnswer::json("{\"data\":\"" + kValidHash.substr(0, 42) + "v=\"}"));
    EXPECT_EQ(*helper.GetDocumentHash(T("tok")), expected);
}

TEST_F(ServiceHelper, getDocumentHash_anythingElse_failsWithTheInvalidHashText)
{
    const std::string rows[] = {
        "AAAA",                                // too short
        kValidHash.substr(0, 40) + "AAAAAAAA", // 48 characters: too long
        kValidHash.substr(0, 43),              // padding missing
        kValidHash.substr(0, 20) + " " + kValidHash.substr(20, 23),
        kValidHash.substr(0, 42) + "!=",       // not Base64
        kValidHash.substr(0, 42) + "\xC3\xA4", // not ASCII
        kValidHash + "\\u0000AAAA",            // a NUL does not end the text
        "",
    };
    for (const auto& text : rows)
    {
        SCOPED_TRACE(text);
        server.script(ScriptedAnswer::json("{\"data\":\"" + text + "\"}"));
        EXPECT_EQ(messageOf(kCalls[3].second, helper), kInvalidDocumentHashMessage);
    }
    server.script(ScriptedAnswer::json(R"({"other":1})"));
    EXPECT_EQ(messageOf(kCalls[3].second, helper), kInvalidDocumentHashMessage);
}

TEST_F(ServiceHelper, uploadDocumentSignature_sendsOneLineOfBase64)
{
    std::vector<unsigned char> large(256);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<unsigned char>(i);
    helper.UploadDocumentSignature(T("t"), large);
    helper.UploadDocumentSignature(T("t"), {});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto sent = web::json::value::parse(T(requests[0].body)).at(T("data")).as_string();
    EXPECT_EQ(sent.size(), 344u);
    EXPECT_EQ(utility::conversions::from_base64(sent), large);
    EXPECT_EQ(requests[1].body, R"({"data":""})");
}

TEST_F(ServiceHelper, hashAndSignature_neverReachTheLog)
{
    server.script(ScriptedAnswer::json("{\"data\":\"" + kValidHash + "\"}"));
    helper.GetDocumentHash(T("tok"));
    helper.UploadDocumentSignature(T("tok"), {0x30, 0x06, 0xff});
    EXPECT_FALSE(logged(kValidHash));
    EXPECT_FALSE(logged("MAb/"));
    EXPECT_FALSE(logged("b-token"));
}

TEST_F(ServiceHelper, tls_selfSignedCertificate_failsUnlessTrusted)
{
    testsupport::SelfSignedCertificate certificate;
    ScriptedServer secure(&certificate);
    helper.SetBaseUrl(testsupport::Vetted(secure.url()));

    const std::string acceptFailure = messageOf(kCalls[1].second, helper);
    EXPECT_EQ(acceptFailure.rfind("Connection error - ensure that your internet connection works: ", 0), 0u)
        << acceptFailure;
    const std::string updateFailure = messageOf(kCalls[0].second, helper);
    EXPECT_EQ(updateFailure.rfind("Connection error: ", 0), 0u) << updateFailure;
    EXPECT_TRUE(secure.requests().empty());

    web::http::client::http_client_config trusting = helper.configuration()->getHttpConfig();
    const std::string file = certificate.certificateFile();
    trusting.set_ssl_context_callback([file](boost::asio::ssl::context& context) { context.load_verify_file(file); });
    helper.configuration()->setHttpConfig(trusting);
    EXPECT_NO_THROW(helper.AcceptSignature(T("tok")));
    EXPECT_EQ(secure.requests().size(), 1u);
}
