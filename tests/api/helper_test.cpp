/*
 * Runs the calls of KorvantaApiHelper against scripted servers on this machine and checks both
 * ends: the requests as the server received them, and the results, exceptions and log records on
 * the caller's side. A test queues answers with script(), makes its calls and then reads
 * requests(), so the answers must be queued in the order of the calls they are for. Tables name a
 * call by enumerator; callOf() turns it into something to run, and messageOf() and failureOf()
 * turn its failure into text that can be compared.
 */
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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <typeinfo>

using testutil::ScriptedAnswer;
using testutil::ScriptedServer;

namespace {

// The REST library's string type is narrow on Linux and wide on Windows, so literals are converted
// before they reach the helper.
utility::string_t T(const std::string& text)
{
    return utility::conversions::to_string_t(text);
}

// Eleven groups of four characters give 33 bytes, less one for the single padding character.
const std::string kValidHash = "3q2+7wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhs="; // 44 characters, 32 bytes

// The helper's calls. A table row names its call by this enumeration, so a
// row cannot name a call that does not exist (a misspelt name would have run
// nothing and passed).
enum class Call
{
    GetUpdateUrl,
    AcceptSignature,
    IsReadyForSigning,
    GetDocumentHash,
    UploadDocumentSignature,
};
// To be extended by hand with the enumeration: the compiler does not notice a call that is missing
// from this array.
const Call kEveryCall[] = {Call::GetUpdateUrl, Call::AcceptSignature, Call::IsReadyForSigning, Call::GetDocumentHash,
                           Call::UploadDocumentSignature};

using HelperCall = std::function<void(KorvantaApiHelper&)>;

// Its name for traces, and the call itself (`token` goes to the session calls).
// No default case: the compiler names an enumerator that is missing here.
std::pair<std::string, HelperCall> callOf(Call call)
{
    // The arguments are fixed and the results dropped, so these calls suit tests that care about
    // the failure or the request. Tests of a result call the helper directly.
    switch (call)
    {
    case Call::GetUpdateUrl:
        return {"GetUpdateUrl", [](KorvantaApiHelper& h) { h.GetUpdateUrl("signer", "1.4.1"); }};
    case Call::AcceptSignature:
        return {"AcceptSignature", [](KorvantaApiHelper& h) { h.AcceptSignature(T("tok")); }};
    case Call::IsReadyForSigning:
        return {"IsReadyForSigning", [](KorvantaApiHelper& h) { h.IsReadyForSigning(T("tok")); }};
    case Call::GetDocumentHash:
        return {"GetDocumentHash", [](KorvantaApiHelper& h) { h.GetDocumentHash(T("tok")); }};
    case Call::UploadDocumentSignature:
        return {"UploadDocumentSignature", [](KorvantaApiHelper& h) {
                    h.UploadDocumentSignature(T("tok"), {1, 2, 3});
                }};
    }
    // Reached just for a value outside the enumeration; leaving it out would let the function end
    // without returning a value.
    throw std::logic_error("unknown call");
}

std::string messageOf(Call call, KorvantaApiHelper& helper)
{
    return testutil::UserFailureOf([&] { callOf(call).second(helper); });
}

// What kind of exception leaves a call.
std::string failureOf(Call call, KorvantaApiHelper& helper)
{
    // Handlers are tried from top to bottom, so the specific types stand before std::exception,
    // which would otherwise catch the JSON exception too.
    try
    {
        callOf(call).second(helper);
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
        // typeid on the reference gives the type of the object thrown. A class derived from
        // std::runtime_error is thus reported as another exception, which a catch clause for
        // std::runtime_error could not tell apart.
        if (typeid(e) != typeid(std::runtime_error))
            return "another standard exception";
        return *e.what() ? "a plain std::runtime_error with its text" : "a plain std::runtime_error without text";
    }
    return "no exception";
}

// Each test gets its own set of these objects. Members are built in the order declared and
// destroyed in reverse: the log capture exists before the server and the helper and outlives both.
class ServiceHelper : public ::testing::Test
{
protected:
    ServiceHelper()
    {
        // The level is global to the process and one test raises it, so it is set anew for each
        // test.
        wxLog::SetLogLevel(wxLOG_Info);
        helper.SetBaseUrl(testutil::Vetted(server.url()));
        // Stored with the scheme word, since the tests expect this text unchanged as the value of
        // the Authorization header.
        helper.m_authorization = T("Bearer b-token");
    }

    bool logged(const std::string& text) const { return log.contains(text); }

    // Every record that reaches the log target, at the application's threshold.
    testutil::LogCapture log;
    ScriptedServer server;
    KorvantaApiHelper helper;
};

} // namespace

// Where a helper that was never pointed anywhere sends its first request, as
// the wire shows it: an HTTPS proxy on 127.0.0.1 is asked to connect to the
// deployment's API host. The proxy answers nothing but closes, so no byte
// leaves this machine.
TEST_F(ServiceHelper, construction_firstRequestGoesToTheDeploymentsApi)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 from the zeroed address lets the system choose a free port; getsockname then writes
    // the chosen one back into the same variable. The chain stops at the first step that fails.
    ASSERT_TRUE(listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listener, 1) == 0 &&
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    std::string requestLine;
    std::thread proxy([&] {
        // Takes one connection and reads it byte by byte up to the first carriage return, which is
        // the request line alone. If the helper never connects, the shutdown below makes accept
        // fail and the thread ends, so the join cannot hang.
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            return;
        char c;
        while (::read(connection, &c, 1) == 1 && c != '\r')
            requestLine += c;
        ::close(connection);
    });
    // Must be set before the request is made, as libcurl looks the proxy up in the environment.
    // The two variables below could otherwise exempt the API host and send the request past this
    // proxy.
    const testutil::EnvVar httpsProxy("https_proxy", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    const testutil::EnvVar noProxy("no_proxy", std::nullopt);
    const testutil::EnvVar noProxyUpper("NO_PROXY", std::nullopt);

    // The fixture's helper already points at the scripted server, so the built-in address can be
    // seen just on a new one.
    KorvantaApiHelper fresh;
    // The call has to fail, because the proxy closes the connection without answering CONNECT.
    EXPECT_NE(messageOf(Call::GetUpdateUrl, fresh), "");
    ::shutdown(listener, SHUT_RDWR);
    // The thread writes requestLine without a lock; it may be read once the thread has been
    // joined.
    proxy.join();
    ::close(listener);

    const web::uri api(T(KORVANTA_DEFAULT_API_URL));
    // CONNECT names the port even when the URL does not, hence 443, the HTTPS default, for an
    // address without one.
    EXPECT_EQ(requestLine, "CONNECT " + utility::conversions::to_utf8string(api.host()) + ":" +
                               std::to_string(api.port() > 0 ? api.port() : 443) + " HTTP/1.1");
}

TEST_F(ServiceHelper, sessionRun_sendsTheExactRequests)
{
    // One answer for each of the calls below, in the same order.
    server.script(ScriptedAnswer::json(R"({"required":false})"));
    server.script(ScriptedAnswer::json(""));
    server.script(ScriptedAnswer::json(R"({"id":1,"name":"n","sessionId":"s"})"));
    server.script(ScriptedAnswer::json("{\"data\":\"" + kValidHash + "\"}"));
    server.script(ScriptedAnswer::json(""));

    EXPECT_EQ(helper.GetUpdateUrl("signer", "1.4.1"), "");
    helper.AcceptSignature(T("tok"));
    EXPECT_TRUE(helper.IsReadyForSigning(T("tok")));
    // The 44 characters of the scripted answer arrive as 32 bytes.
    EXPECT_EQ(helper.GetDocumentHash(T("tok"))->size(), 32u);
    helper.UploadDocumentSignature(T("tok"), std::vector<unsigned char>{0x30, 0x06, 0xff});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    // Method, path and query by position: row i belongs to request i, so a request too many or out
    // of order fails as well.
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
        // The bytes 30 06 ff are the six-bit values 12, 0, 27 and 63, which are M, A, b and /. The
        // slash shows that the standard alphabet is used and not the URL variant. Requests other
        // than the upload must have an empty body.
        EXPECT_EQ(requests[i].body, i == 4 ? R"({"data":"MAb/"})" : "");
    }
    // A token was set, so the warning must stay away even though the update check went out without
    // the header.
    EXPECT_FALSE(logged("Jwt is empty."));
}

TEST_F(ServiceHelper, userInfoInTheStoredAddress_isNeverSent)
{
    // libcurl would turn "user:pass@" into Basic credentials: the update
    // check must carry no Authorization at all, every other call the bearer
    // token alone.
    const std::string hostAndPort = server.url().substr(std::string("http://").size());
    // With and without a password, without a user name, and percent-encoded, where %65 stands for
    // e and %40 for an @ inside the password.
    for (const char* userInfo : {"user:pass@", "user@", ":secret@", "us%65r:p%40ss@"})
    {
        SCOPED_TRACE(userInfo);
        // A helper of its own: the update check comes first in its run.
        KorvantaApiHelper fresh;
        fresh.m_authorization = T("Bearer b-token");
        fresh.SetBaseUrl(testutil::Stored("http://" + std::string(userInfo) + hostAndPort));
        server.script(ScriptedAnswer::json(R"({"required":false})"));
        server.script(ScriptedAnswer::json(""));
        // The server keeps the requests of earlier rounds, so this round's two are found by
        // counting from here.
        const auto before = server.requests().size();
        EXPECT_EQ(fresh.GetUpdateUrl("signer", "1.4.1"), "");
        fresh.AcceptSignature(T("tok"));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_FALSE(requests[before].hasHeader("Authorization")) << requests[before].header("Authorization");
        EXPECT_EQ(requests[before + 1].header("Authorization"), "Bearer b-token");
    }
}

TEST_F(ServiceHelper, emptyAuthorization_logsWarningAndSendsNoHeader)
{
    helper.m_authorization.clear();
    helper.AcceptSignature(T("tok"));
    ASSERT_EQ(server.requests().size(), 1u);
    // A missing token does not stop the call: the request goes out without the header, and the one
    // trace of it is the warning checked below.
    EXPECT_FALSE(server.requests()[0].hasHeader("Authorization"));
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, static_cast<wxLogLevel>(wxLOG_Warning));
    EXPECT_EQ(log.records()[0].text, "Jwt is empty.");
}

TEST_F(ServiceHelper, setCookie_fromAnyAnswer_isReplayedUntilReplaced)
{
    // The first cookie comes with an error status and a header name in lower case; neither may
    // keep the helper from storing it.
    ScriptedAnswer failing = ScriptedAnswer::json("{}", 500);
    failing.headers = {{"set-cookie", "SID=abc; Path=/; HttpOnly"}};
    server.script(failing);
    server.script(ScriptedAnswer::json("{}"));
    ScriptedAnswer replacing = ScriptedAnswer::json("{}");
    replacing.headers = {{"Set-Cookie", "SID=def"}};
    server.script(replacing);

    // The call throws, yet the cookie of its answer must have been kept by then, as the next
    // request shows.
    EXPECT_THROW(helper.GetUpdateUrl("signer", "1"), msg_exception);
    helper.GetUpdateUrl("signer", "1");
    helper.AcceptSignature(T("t"));
    helper.AcceptSignature(T("t"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(requests[0].hasHeader("Cookie"));
    // The value goes back whole, attributes included, just as it was received.
    EXPECT_EQ(requests[1].header("Cookie"), "SID=abc; Path=/; HttpOnly");
    // The new cookie arrives in the answer to this request, so the request itself still carries
    // the old one; the next is the first with SID=def.
    EXPECT_EQ(requests[2].header("Cookie"), "SID=abc; Path=/; HttpOnly");
    EXPECT_EQ(requests[3].header("Cookie"), "SID=def");
}

TEST_F(ServiceHelper, errorStatuses_becomeTheUserTexts)
{
    struct Row
    {
        Call call;
        web::http::status_code status;
        const char* expected;
    };
    // A 401 has a text of its own for AcceptSignature and the general one for the other calls. The
    // 404 of IsReadyForSigning is left out because it is no error there; it has its own test
    // below.
    const Row rows[] = {
        {Call::GetUpdateUrl, 401, "API error: error calling updateUrl: Nope Error Code: 401"},
        {Call::GetUpdateUrl, 404, "API error: error calling updateUrl: Nope Error Code: 404"},
        {Call::AcceptSignature, 401, "Authentication with the server failed."},
        {Call::AcceptSignature, 404, "API error: error calling acceptSignature: Nope Error Code: 404"},
        {Call::IsReadyForSigning, 401, "API error: error calling readyForSigning: Nope Error Code: 401"},
        {Call::IsReadyForSigning, 500, "API error: error calling readyForSigning: Nope Error Code: 500"},
        {Call::GetDocumentHash, 401, "API error: error calling downloadDocumentHash: Nope Error Code: 401"},
        {Call::GetDocumentHash, 404, "API error: error calling downloadDocumentHash: Nope Error Code: 404"},
        {Call::UploadDocumentSignature, 401, "API error: error calling uploadSignature: Nope Error Code: 401"},
        {Call::UploadDocumentSignature, 400, "API error: error calling uploadSignature: Nope Error Code: 400"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(callOf(row.call).first + " " + std::to_string(row.status));
        ScriptedAnswer answer = ScriptedAnswer::json("{}", row.status);
        // The reason phrase of the status line is what appears between the call's name and the
        // code in the expected texts.
        answer.reason = "Nope";
        server.script(answer);
        const size_t before = server.requests().size();
        EXPECT_EQ(messageOf(row.call, helper), row.expected);
        // Shows that the text comes from the scripted answer and not from a failure before
        // anything was sent; it also keeps the queue in step, as an unused answer would go to the
        // next row.
        EXPECT_EQ(server.requests().size(), before + 1) << "the row's call sent no request";
    }
}

TEST_F(ServiceHelper, wrongContentType_becomesAnApiErrorOf500)
{
    ScriptedAnswer html = ScriptedAnswer::json("<html/>");
    html.contentType = "text/html";
    server.script(html);
    // The code 500 in this text is the helper's own: the scripted answer was not given an error
    // status, just a content type other than JSON.
    EXPECT_EQ(messageOf(Call::AcceptSignature, helper),
              "API error: error calling acceptSignature: unexpected response type: text/html Error Code: 500");
}

TEST_F(ServiceHelper, isReadyForSigning_404_isFalseWithoutAnyRecord)
{
    server.script(ScriptedAnswer::json("{}", 404));
    // A 404 here is an ordinary "not yet": it gives false instead of an exception and leaves
    // nothing in the log at the informational threshold.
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
        // Filled beforehand so that a name the helper fails to overwrite shows up: a missing, null
        // or numeric name must empty the variable, not leave it.
        std::string name = "left over";
        // The result depends on the answer's success and not on the name: it is true for the rows
        // without a usable one too.
        EXPECT_TRUE(helper.IsReadyForSigning(T("tok"), name)) << c.body;
        EXPECT_EQ(name, c.name) << c.body;
    }
}

TEST_F(ServiceHelper, unreachableService_givesTheConnectionTextOfEachCall)
{
    testutil::DroppingServer dropping;
    const testutil::RefusingAddress refusing;
    for (const std::string& url : {refusing.url(), dropping.url()})
    {
        helper.SetBaseUrl(testutil::Vetted(url));
        for (const Call call : kEveryCall)
        {
            SCOPED_TRACE(callOf(call).first + " " + url);
            // The update check has the shorter prefix. The longer one does not start with it,
            // since a dash stands where the shorter has its colon, so the two cannot be confused.
            const std::string prefix = call == Call::GetUpdateUrl
                                           ? "Connection error: "
                                           : "Connection error - ensure that your internet connection works: ";
            const std::string message = messageOf(call, helper);
            // rfind with position 0 looks at the start alone, so this means that the message
            // begins with the prefix. The next check asks for some detail behind it, whose wording
            // is left open.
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
        Call call;
        const char* leaves;
    };
    // The same two causes leave the update check as a plain std::runtime_error and the session
    // calls with their own type, so a caller of those must be ready for more than msg_exception.
    const Row rows[] = {
        {"malformed JSON", false, Call::GetUpdateUrl, "a plain std::runtime_error with its text"},
        {"malformed JSON", false, Call::IsReadyForSigning, "the REST library's JSON exception"},
        {"malformed JSON", false, Call::GetDocumentHash, "the REST library's JSON exception"},
        {"unusable address", true, Call::GetUpdateUrl, "a plain std::runtime_error with its text"},
        // An address error is not the service's failure: no msg_exception.
        {"unusable address", true, Call::AcceptSignature, "another standard exception"},
    };
    // An object cut off after its key. As the fallback it serves each request of the table without
    // being queued per row.
    server.setFallback(ScriptedAnswer::json("{\"url\":"));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.cause) + " " + callOf(row.call).first);
        // Set again for each row, so that the unusable address of one does not carry over to the
        // next.
        helper.SetBaseUrl(row.badAddress ? testutil::Stored("no address at all") : testutil::Vetted(server.url()));
        EXPECT_EQ(failureOf(row.call, helper), row.leaves);
    }
}

TEST_F(ServiceHelper, getUpdateUrl_returnsTheUrlOrEmpty)
{
    // The escape in the first address must come out as the two UTF-8 bytes of the letter. In the
    // other rows the missing, null or numeric url gives an empty result, even where "required" is
    // true.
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
    // Four marker bytes and then 0 to 27, 32 in all, so a shifted, swapped or lost byte shows.
    const std::vector<unsigned char> expected = {0xde, 0xad, 0xbe, 0xef, 0,  1,  2,  3,  4,  5,  6,
                                                 7,    8,    9,    10,   11, 12, 13, 14, 15, 16, 17,
                                                 18,   19,   20,   21,   22, 23, 24, 25, 26, 27};
    EXPECT_EQ(*hash, expected);

    // Unused bits of the last group that are not zero carry no data.
    server.script(ScriptedAnswer::json("{\"data\":\"" + kValidHash.substr(0, 42) + "v=\"}"));
    // The last character before the padding carries four bits of data and two unused ones. Here s
    // (101100) is replaced by v (101111), which differs in the unused bits alone, so the same 32
    // bytes must come out.
    EXPECT_EQ(*helper.GetDocumentHash(T("tok")), expected);
}

TEST_F(ServiceHelper, getDocumentHash_anythingElse_failsWithTheInvalidHashText)
{
    // Several rows keep the right length of 44, so that a check of the length alone would let them
    // pass: the one with the space (20 + 1 + 23 characters), the one with the exclamation mark and
    // the one with two non-ASCII bytes.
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
        EXPECT_EQ(messageOf(Call::GetDocumentHash, helper), kInvalidDocumentHashMessage);
    }
    // An answer without the field is treated like one with a bad value: the same text, not a JSON
    // exception.
    server.script(ScriptedAnswer::json(R"({"other":1})"));
    EXPECT_EQ(messageOf(Call::GetDocumentHash, helper), kInvalidDocumentHashMessage);
}

TEST_F(ServiceHelper, uploadDocumentSignature_sendsOneLineOfBase64)
{
    // Each byte value once, so that a value mangled on the way shows in the round trip.
    std::vector<unsigned char> large(256);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<unsigned char>(i);
    helper.UploadDocumentSignature(T("t"), large);
    // An empty signature is not refused by the helper: the request is sent with an empty text in
    // "data".
    helper.UploadDocumentSignature(T("t"), {});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto sent = web::json::value::parse(T(requests[0].body)).at(T("data")).as_string();
    // 256 bytes make 85 full groups and one padded group, and 86 times 4 is 344. Line breaks
    // inside the Base64 text would make it longer.
    EXPECT_EQ(sent.size(), 344u);
    EXPECT_EQ(utility::conversions::from_base64(sent), large);
    EXPECT_EQ(requests[1].body, R"({"data":""})");
}

// The hash and the signature are written at debug level only, below the
// informational threshold the program runs at, so they never reach its log
// file. Every record is kept here, debug ones included, so that a record
// of either at a level the program keeps would show.
TEST_F(ServiceHelper, hashAndSignature_onlyBelowTheProgramsLogThreshold)
{
    // Raised so that debug records reach the capture; at the fixture's level the loop below would
    // not see them.
    wxLog::SetLogLevel(wxLOG_Max);
    server.script(ScriptedAnswer::json("{\"data\":\"" + kValidHash + "\"}"));
    helper.GetDocumentHash(T("tok"));
    helper.UploadDocumentSignature(T("tok"), {0x30, 0x06, 0xff});
    for (const auto& record : log.records())
    {
        // The hash is looked for in its Base64 form, and so is the signature: MAb/ stands for the
        // three bytes uploaded above.
        const bool secret =
            record.text.find(kValidHash) != std::string::npos || record.text.find("MAb/") != std::string::npos;
        if (secret)
        {
            // wxWidgets numbers its levels from severe to detailed, so "at least Debug" means
            // Debug or something still more detailed.
            EXPECT_GE(record.level, static_cast<wxLogLevel>(wxLOG_Debug)) << record.text;
        }
        // Stricter than for the hash and the signature: the bearer token may not appear at any
        // level, debug included.
        EXPECT_EQ(record.text.find("b-token"), std::string::npos) << record.text;
    }
    // What the program's own threshold keeps of the same calls.
    wxLog::SetLogLevel(wxLOG_Info);
    // Drops the records of the first pass, which may hold both values at debug level and would
    // fail the checks below.
    log.clear();
    server.script(ScriptedAnswer::json("{\"data\":\"" + kValidHash + "\"}"));
    helper.GetDocumentHash(T("tok"));
    helper.UploadDocumentSignature(T("tok"), {0x30, 0x06, 0xff});
    EXPECT_FALSE(logged(kValidHash)) << log.dump();
    EXPECT_FALSE(logged("MAb/")) << log.dump();
}

TEST_F(ServiceHelper, tls_selfSignedCertificate_failsUnlessTrusted)
{
    // Declared before the server, which is given a pointer to it, so that it is destroyed after
    // the server.
    testutil::SelfSignedCertificate certificate;
    ScriptedServer secure(&certificate);
    helper.SetBaseUrl(testutil::Vetted(secure.url()));

    const std::string acceptFailure = messageOf(Call::AcceptSignature, helper);
    // A rejected certificate is reported with the same prefixes as a service that cannot be
    // reached, the longer one for the session call and the shorter one for the update check.
    EXPECT_EQ(acceptFailure.rfind("Connection error - ensure that your internet connection works: ", 0), 0u)
        << acceptFailure;
    const std::string updateFailure = messageOf(Call::GetUpdateUrl, helper);
    EXPECT_EQ(updateFailure.rfind("Connection error: ", 0), 0u) << updateFailure;
    // Both attempts ended in the handshake, before a request was sent, so the bearer token did not
    // go to the untrusted server.
    EXPECT_TRUE(secure.requests().empty());

    std::ifstream pem(certificate.certificateFile());
    // The server's own certificate is made a trust anchor on the same helper, after two failed
    // calls: the new setting has to take effect on the next connection.
    helper.configuration()->setTrustAnchors(std::string(std::istreambuf_iterator<char>(pem), {}));
    EXPECT_NO_THROW(helper.AcceptSignature(T("tok")));
    // Exactly one, the accept call just made; the two failed attempts left nothing behind.
    EXPECT_EQ(secure.requests().size(), 1u);
}
