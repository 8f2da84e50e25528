// The reference signing service as its users see it: the real binary on
// 127.0.0.1, driven over HTTP, stopped with a signal.
// GoogleTest before cpprestsdk: cpprestsdk's U() macro breaks GoogleTest's templates.
#include <gtest/gtest.h>

#include "tests/common/testutil.h"
#include "tests/service/http_call.h"
#include "tests/service/service_process.h"
#include "tests/service/service_record.h"
#include "tests/service/test_key.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/base_uri.h>
#include <cpprest/http_client.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <future>

using namespace testutil;

using web::http::methods;
namespace conv = utility::conversions;

namespace {

// The helpers below take these two as defaults, so a test that passes nothing to sessionArg() and
// auth() configures and addresses the same session. The bearer is also searched for in the
// service's output, so it has to be a string that would not turn up there by chance.
const std::string kToken = "session-1";
const std::string kBearer = "bearer-0123456789abcdef";

// Gives the 32 bytes 0xA0 to 0xBF. They all differ, so a shifted, shortened or reordered hash
// cannot compare equal, and the fixed values let the command line, the signature and the expected
// download come from separate calls.
std::vector<unsigned char> fixedHash()
{
    std::vector<unsigned char> hash(32);
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = static_cast<unsigned char>(0xA0 + i);
    return hash;
}

// to_base64() returns cpprestsdk's platform string type, which is wide on some platforms, hence
// the conversion to UTF-8.
std::string base64(const std::vector<unsigned char>& bytes)
{
    return conv::to_utf8string(conv::to_base64(bytes));
}

// Builds the TOKEN,BEARER,HASH value of --session; the hash part is 44 Base64 characters for 32
// bytes. The parts are joined without escaping, so neither token nor bearer may contain a comma.
std::string sessionArg(const std::string& token = kToken, const std::string& bearer = kBearer)
{
    return token + "," + bearer + "," + base64(fixedHash());
}

std::map<std::string, std::string> auth(const std::string& bearer = kBearer)
{
    return {{"Authorization", "Bearer " + bearer}};
}

// Pastes the text into JSON without escaping. That holds because the Base64 alphabet has no quote,
// backslash or control character; arbitrary text must not go through here.
std::string uploadBody(const std::vector<unsigned char>& signature)
{
    return "{\"data\":\"" + base64(signature) + "\"}";
}

// Looks a session up in a fresh /_status answer and returns a copy, which outlives the local
// document. The token is the plain one, not its percent-encoded form. An unknown token marks the
// test failed and yields null, on which the caller's next at() throws, so such a test ends there.
web::json::value sessionStatus(const std::string& base, const std::string& token)
{
    const auto status = serviceStatus(base); // the loop below refers into it
    for (const auto& s : status.at(U("sessions")).as_array())
        if (s.at(U("token")).as_string() == conv::to_string_t(token))
            return s;
    ADD_FAILURE() << "no session " << token << " in /_status";
    return web::json::value::null();
}

// Moves a session past the state in which the other actions answer 409. It sends kBearer, so a
// token passed in must belong to a session configured with that bearer. ASSERT_EQ leaves only this
// helper: after a failed accept the calling test still runs on, and its later failures follow from
// the first one.
void accept(const ServiceProcess& service, const std::string& token = kToken)
{
    ASSERT_EQ(call(service.baseUrl(), methods::POST, sessionPath(token, "accept"), auth()).status, 200);
}

} // namespace

// Walks through the five calls in the order a client needs: the update query stands outside the
// session, accept has to come before the three remaining actions, and the upload signs the hash
// that the download has just delivered.
TEST(ReferenceService, fullSession_validSignature_answersAllFiveAndRecordsVerified)
{
    TestKey key;
    ServiceProcess service({"--session", sessionArg(), "--public-key", writeTempFile("pub", key.publicPoint())});
    const auto& base = service.baseUrl();

    const Reply update = call(base, methods::GET, "/api/update?appId=signer&version=1.4.1");
    ASSERT_EQ(update.status, 200);
    EXPECT_EQ(update.header("Content-Type"), "application/json; charset=utf-8");
    // No --update-url was given, so there is nothing to offer and the field is present but empty.
    EXPECT_EQ(update.json().at(U("url")).as_string(), U(""));

    accept(service);

    const Reply ready = call(base, methods::GET, sessionPath(kToken, "ready-for-signing"), auth());
    ASSERT_EQ(ready.status, 200);
    EXPECT_TRUE(ready.json().at(U("id")).is_integer());
    EXPECT_TRUE(ready.json().at(U("name")).is_string());
    EXPECT_EQ(ready.json().at(U("sessionId")).as_string(), conv::to_string_t(kToken));

    const Reply download = call(base, methods::GET, sessionPath(kToken, "download-document"), auth());
    ASSERT_EQ(download.status, 200);
    // Compares decoded bytes, so the check is on the hash itself and not on how its Base64 text is
    // written.
    EXPECT_EQ(conv::from_base64(download.json().at(U("data")).as_string()), fixedHash());

    // Kept in a variable because the same bytes are uploaded and later compared with the recorded
    // ones; a second sign() need not give an identical signature.
    const auto signature = key.sign(fixedHash());
    const Reply upload =
        call(base, methods::POST, sessionPath(kToken, "upload-signature"), auth(), uploadBody(signature));
    EXPECT_EQ(upload.status, 200);

    const auto s = sessionStatus(base, kToken);
    EXPECT_TRUE(s.at(U("accepted")).as_bool());
    EXPECT_TRUE(s.at(U("ready")).as_bool());
    EXPECT_EQ(s.at(U("signatureBase64")).as_string(), conv::to_string_t(base64(signature)));
    EXPECT_TRUE(s.at(U("signatureVerified")).as_bool());
    // The line travels through the process's output, not through the HTTP answer, so it may show
    // up later than the reply and has to be waited for.
    EXPECT_TRUE(service.waitForOutput("signature verified for " + kToken));

    // The stop comes before the search for the bearer; searching earlier could miss lines printed
    // during shutdown.
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
    EXPECT_EQ(service.output().find(kBearer), std::string::npos) << "the bearer token was printed";
}

// The key reaches the service in whatever form a person or a tool has it.
struct KeyFormat
{
    // Becomes the last part of the test's name, so it has to be unique in the list and made of
    // characters GoogleTest accepts there, such as letters and digits.
    const char* name;
    // Produces the content of the key file. It is a function and not ready bytes because the key
    // is created inside the test body, after the list of cases has been set up.
    std::function<std::vector<unsigned char>(const TestKey&)> write;
};

KORVANTA_PRINT_AS_NAME(KeyFormat)

class ReferenceServiceKeyFormat : public ::testing::TestWithParam<KeyFormat>
{
};

// Uploads twice to one session. The second, refused upload must turn signatureVerified from true
// back to false, which shows that the flag follows the latest upload and does not stick at an
// earlier success.
TEST_P(ReferenceServiceKeyFormat, upload_verifiesGoodAndRefusesWrongSignature)
{
    TestKey key;
    ServiceProcess service({"--session", sessionArg(), "--public-key", writeTempFile("pub", GetParam().write(key))});
    accept(service);
    const auto path = sessionPath(kToken, "upload-signature");

    const Reply good = call(service.baseUrl(), methods::POST, path, auth(), uploadBody(key.sign(fixedHash())));
    EXPECT_EQ(good.status, 200);
    EXPECT_TRUE(sessionStatus(service.baseUrl(), kToken).at(U("signatureVerified")).as_bool());

    auto otherHash = fixedHash();
    // Flips one bit, 0xA0 to 0xA1. The result is a properly formed signature by the right key over
    // another hash, so only the cryptographic check can refuse it, not the parsing before it.
    otherHash[0] ^= 1;
    const Reply wrong = call(service.baseUrl(), methods::POST, path, auth(), uploadBody(key.sign(otherHash)));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.reason, "Invalid signature");
    EXPECT_FALSE(sessionStatus(service.baseUrl(), kToken).at(U("signatureVerified")).as_bool());
    EXPECT_TRUE(service.waitForOutput("signature INVALID for " + kToken));
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

INSTANTIATE_TEST_SUITE_P(Formats, ReferenceServiceKeyFormat,
                         ::testing::Values(KeyFormat{"rawPoint", [](const TestKey& k) { return k.publicPoint(); }},
                                           KeyFormat{"hexPoint",
                                                     [](const TestKey& k) {
                                                         std::string hex;
                                                         // Two hex digits and the terminating zero that
                                                         // snprintf writes.
                                                         char digits[3];
                                                         for (unsigned char b : k.publicPoint())
                                                         {
                                                             // The zero padding keeps every byte at two digits: 4
                                                             // becomes "04". Without it a small byte would give
                                                             // one digit and shift all that follow.
                                                             std::snprintf(digits, sizeof digits, "%02X", b);
                                                             hex += digits;
                                                         }
                                                         // A text file usually ends in a newline, so the
                                                         // service has to accept the hex form with one.
                                                         hex += "\n";
                                                         return std::vector<unsigned char>(hex.begin(), hex.end());
                                                     }},
                                           KeyFormat{"spkiDer", [](const TestKey& k) { return k.publicDer(); }},
                                           KeyFormat{"spkiPem",
                                                     [](const TestKey& k) {
                                                         const std::string pem = k.publicPem();
                                                         return std::vector<unsigned char>(pem.begin(), pem.end());
                                                     }}),
                         [](const ::testing::TestParamInfo<KeyFormat>& info) { return std::string(info.param.name); });

// Sends every refused request to one service and checks at the end that the session is still
// untouched. This works only while each row is refused: a row that succeeded in accepting the
// session would turn the 409 rows after it into something else.
TEST(ReferenceService, sessionRequests_wrongOrMissingBearerOr409BeforeAccept_changeNothing)
{
    // The second session exists so that its bearer is valid for the service as a whole but wrong
    // for kToken.
    ServiceProcess service({"--session", sessionArg(), "--session", sessionArg("session-2", "other-bearer-987654")});
    // The rows also fix which check wins. Reading, downloading or uploading with a wrong or absent
    // bearer gives 401 although the session is not accepted yet, so the bearer is judged before
    // the state; 409 appears only with the right bearer. The first two rows must stay first,
    // because the record is read by position below.
    const struct
    {
        const char* what;
        web::http::method method;
        std::string path;
        std::map<std::string, std::string> headers;
        int status;
        const char* reason;
    } cases[] = {
        {"no Authorization", methods::POST, sessionPath(kToken, "accept"), {}, 401, "Unauthorized"},
        {"wrong bearer", methods::POST, sessionPath(kToken, "accept"), auth("wrong"), 401, "Unauthorized"},
        {"bearer without scheme",
         methods::POST,
         sessionPath(kToken, "accept"),
         {{"Authorization", kBearer}},
         401,
         "Unauthorized"},
        {"scheme in lower case",
         methods::POST,
         sessionPath(kToken, "accept"),
         {{"Authorization", "bearer " + kBearer}},
         401,
         "Unauthorized"},
        {"another session's bearer", methods::GET, sessionPath(kToken, "ready-for-signing"),
         auth("other-bearer-987654"), 401, "Unauthorized"},
        {"download without bearer", methods::GET, sessionPath(kToken, "download-document"), {}, 401, "Unauthorized"},
        {"upload without bearer", methods::POST, sessionPath(kToken, "upload-signature"), {}, 401, "Unauthorized"},
        {"unknown token", methods::POST, sessionPath("no-such-session", "accept"), auth(), 404, "Not Found"},
        {"unknown action", methods::POST, sessionPath(kToken, "reject"), auth(), 404, "Not Found"},
        {"wrong method", methods::GET, sessionPath(kToken, "accept"), auth(), 405, "Method Not Allowed"},
        {"ready before accept", methods::GET, sessionPath(kToken, "ready-for-signing"), auth(), 409, "Conflict"},
        {"download before accept", methods::GET, sessionPath(kToken, "download-document"), auth(), 409, "Conflict"},
        {"upload before accept", methods::POST, sessionPath(kToken, "upload-signature"), auth(), 409, "Conflict"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The body is valid JSON with valid Base64, so an upload row is refused for the reason its
        // name gives and not for its content. GET requests carry no body.
        const Reply reply =
            call(service.baseUrl(), c.method, c.path, c.headers,
                 c.method == methods::POST ? std::optional<std::string>("{\"data\":\"AAAA\"}") : std::nullopt);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.reason, c.reason);
        EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    }
    const auto s = sessionStatus(service.baseUrl(), kToken);
    EXPECT_FALSE(s.at(U("accepted")).as_bool());
    // Two of the rows asked for ready-for-signing, one with a foreign bearer and one before the
    // accept. Refused requests like these do not count as polls.
    EXPECT_EQ(s.at(U("polls")).as_integer(), 0);
    EXPECT_TRUE(s.at(U("signatureBase64")).is_null());

    const auto status = serviceStatus(service.baseUrl());
    const auto& requests = status.at(U("requests")).as_array();
    // Stops here if the two entries read next are not there. Entry 0 is the row without an
    // Authorization header, entry 1 the row with a wrong bearer.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_FALSE(requests.at(0).at(U("hasAuthorization")).as_bool());
    EXPECT_FALSE(requests.at(1).at(U("authorizationValid")).as_bool());
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
    EXPECT_EQ(service.output().find("other-bearer-987654"), std::string::npos);
}

// With --ready-after 2 the first two polls answer 404 and the third is the first to answer 200.
// The fourth shows that readiness lasts.
TEST(ReferenceService, readyForSigning_readyAfterTwo_answers404TwiceThenStaysReady)
{
    ServiceProcess service({"--session", sessionArg(), "--ready-after", "2"});
    accept(service);
    const int expected[] = {404, 404, 200, 200};
    for (int status : expected)
    {
        const Reply reply = call(service.baseUrl(), methods::GET, sessionPath(kToken, "ready-for-signing"), auth());
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.reason, status == 404 ? "Not Found" : "OK");
    }
    const auto s = sessionStatus(service.baseUrl(), kToken);
    // The count includes the two polls answered with 404 as well as the two answered with 200.
    EXPECT_EQ(s.at(U("polls")).as_integer(), 4);
    EXPECT_TRUE(s.at(U("ready")).as_bool());
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

// Checks three sources of the name: the default made from the session's position, a given name
// passed through byte for byte, and a given but empty name, which must stay empty and not fall
// back to the default.
TEST(ReferenceService, readyForSigning_namesTheDocumentAsToldOrByItsPlace)
{
    // The long name holds a non-ASCII letter and a right-to-left override character, both as UTF-8
    // bytes. Its literal is split before "fdp" because f and d are hex digits: written in one
    // piece, they would be read as part of the preceding \xae escape.
    const struct
    {
        std::vector<std::string> extra;
        std::string name;
    } cases[] = {
        {{}, "document-1.pdf"},
        {{"--document-name", "Vertrag \xc3\xbc \xe2\x80\xae"
                             "fdp.exe"},
         "Vertrag \xc3\xbc \xe2\x80\xae"
         "fdp.exe"},
        {{"--document-name", ""}, ""},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args{"--session", sessionArg()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // The name is a start-up option, so each case needs a process of its own and has to accept
        // the session anew.
        ServiceProcess service(args);
        accept(service);
        const Reply reply = call(service.baseUrl(), methods::GET, sessionPath(kToken, "ready-for-signing"), auth());
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(utility::conversions::to_utf8string(reply.json().at(U("name")).as_string()), c.name);
        EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
    }
}

TEST(ReferenceService, update_versionsComparedNumericallyAgainstUpdateBelow)
{
    const std::string url = "https://downloads.korvanta.example/signer-1.4.1.msi";
    ServiceProcess service({"--update-url", url, "--update-below", "1.4.1"});
    const struct
    {
        const char* query;
        int status;
        bool required;
    } cases[] = {
        {"appId=signer&version=1.4.0", 200, true},
        {"appId=signer&version=1.3.99", 200, true},
        {"appId=signer&version=1.4", 200, true},
        {"appId=signer&version=0.9", 200, true},
        {"appId=signer&version=1.4.1", 200, false},
        {"appId=signer&version=1.4.1.0", 200, false},
        {"appId=signer&version=1.10", 200, false},
        {"appId=signer&version=2", 200, false},
        {"appId=signer&version=1.4.x", 400, false},
        {"appId=signer&version=", 400, false},
        {"appId=signer", 400, false},
        {"version=1.0", 400, false},
        {"appId=signer&version=1.4.1%201", 400, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.query);
        const Reply reply = call(service.baseUrl(), methods::GET, std::string("/api/update?") + c.query);
        ASSERT_EQ(reply.status, c.status);
        // Error answers have no update fields to look at.
        if (c.status != 200)
            continue;
        EXPECT_EQ(reply.json().at(U("required")).as_bool(), c.required);
        // The address is sent only to a client that has to update; one that is new enough gets an
        // empty string, even though the service has an address configured.
        EXPECT_EQ(conv::to_utf8string(reply.json().at(U("url")).as_string()), c.required ? url : "");
    }
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

// The four requests end in 200, 401, 404 and 200, so the cookie is checked on refusals as well as
// on successes.
TEST(ReferenceService, cookie_sentOnEveryAnswerAndRecordedWhenReturned)
{
    const std::string cookie = "KSID=c00kie-value-42; Path=/; HttpOnly";
    ServiceProcess service({"--session", sessionArg(), "--cookie", cookie});
    const auto& base = service.baseUrl();
    // The elements of a braced list are evaluated from left to right, so these calls arrive in the
    // order written, and the positions 0 and 3 used on the record below match them.
    const Reply answers[] = {
        call(base, methods::GET, "/api/update?appId=signer&version=1.4.1"),
        call(base, methods::POST, sessionPath(kToken, "accept"), auth("wrong")),
        call(base, methods::POST, sessionPath("unknown", "accept"), auth()),
        call(base, methods::POST, sessionPath(kToken, "accept"),
             {{"Authorization", "Bearer " + kBearer}, {"Cookie", "KSID=c00kie-value-42"}}),
    };
    for (const auto& a : answers)
        EXPECT_EQ(a.header("Set-Cookie"), cookie) << "status " << a.status;

    const auto status = serviceStatus(base);
    const auto& requests = status.at(U("requests")).as_array();
    // An exact count: the /_status request that fetches the record does not appear in it.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(requests.at(0).at(U("cookie")).is_null());
    // The client returns just the name and value, without Path and HttpOnly, and the record keeps
    // what the client sent.
    EXPECT_EQ(requests.at(3).at(U("cookie")).as_string(), U("KSID=c00kie-value-42"));
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
    EXPECT_EQ(service.output().find("c00kie-value-42"), std::string::npos) << "the cookie value was printed";
}

// Two answers of one process must carry the same cookie, even for an unknown path, while a second
// process must have a different one. That needs two services running side by side.
TEST(ReferenceService, cookie_defaultIsOneRandomSessionIdNeverPrinted)
{
    ServiceProcess first(std::vector<std::string>{});
    ServiceProcess second(std::vector<std::string>{});
    const auto a = call(first.baseUrl(), methods::GET, "/api/update?appId=signer&version=1").header("Set-Cookie");
    const auto b = call(first.baseUrl(), methods::GET, "/nowhere").header("Set-Cookie");
    const auto c = call(second.baseUrl(), methods::GET, "/nowhere").header("Set-Cookie");
    // The three headers are optionals and are dereferenced below, so an absent one has to end the
    // test here.
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    // Cuts off the attributes: of "NAME=VALUE; Path=/" this keeps "NAME=VALUE".
    const std::string value = a->substr(0, a->find(';'));
    EXPECT_GT(value.size(), 20u);
    EXPECT_EQ(first.stop(SIGTERM), 0) << first.output();
    // Searches for the part after the equals sign alone, so the secret would be found even if it
    // were printed without the cookie's name.
    EXPECT_EQ(first.output().find(value.substr(value.find('=') + 1)), std::string::npos);
}

// The token contains characters that separate or escape parts of a URL. The second session, "a",
// is what the path would name if the slash were decoded before the path is split, so it must
// remain unaccepted.
TEST(ReferenceService, sessionToken_percentEncodedSegmentReachesItsSessionOnly)
{
    const std::string token = "a/b?c%d e";
    ServiceProcess service({"--session", sessionArg(token), "--session", sessionArg("a")});
    const std::string encoded = conv::to_utf8string(web::uri::encode_data_string(conv::to_string_t(token)));
    // Pins the encoded text, so that a later failure points to the service and not to the encoder.
    // The path takes this encoded form; the command line and /_status use the plain token.
    ASSERT_EQ(encoded, "a%2Fb%3Fc%25d%20e");

    EXPECT_EQ(call(service.baseUrl(), methods::POST, sessionPath(encoded, "accept"), auth()).status, 200);
    EXPECT_TRUE(sessionStatus(service.baseUrl(), token).at(U("accepted")).as_bool());
    EXPECT_FALSE(sessionStatus(service.baseUrl(), "a").at(U("accepted")).as_bool());

    // Unencoded, the same characters make another path, which names no session.
    EXPECT_EQ(call(service.baseUrl(), methods::POST, "/api/v1/signature-sessions/a/b/accept", auth()).status, 404);
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

// Sends broken uploads one after another to a single process and then a proper one. The last
// upload succeeds only if none of the bodies before it has stopped the service or spoiled the
// session.
TEST(ReferenceService, upload_hostileBodies_refusedAndServiceCarriesOn)
{
    TestKey key;
    ServiceProcess service({"--session", sessionArg(), "--public-key", writeTempFile("pub", key.publicPoint())});
    accept(service);
    // "Bad Request" means that no signature bytes could be read from the body; "Invalid signature"
    // means that they were read but do not verify. "AAAA" is valid Base64 for three zero bytes, so
    // it falls into the second group. The oversized body has 2 << 20 = 2097152 characters of data,
    // twice the 1 MiB limit, and is refused by size with 413.
    const struct
    {
        const char* what;
        std::string body;
        int status;
        const char* reason;
    } cases[] = {
        {"not JSON", "this is not json", 400, "Bad Request"},
        {"truncated JSON", "{\"data\":\"AAAA", 400, "Bad Request"},
        {"array", "[1,2]", 400, "Bad Request"},
        {"no data", "{}", 400, "Bad Request"},
        {"data a number", "{\"data\":12}", 400, "Bad Request"},
        {"data not Base64", "{\"data\":\"!!not base64!!\"}", 400, "Bad Request"},
        {"data empty", "{\"data\":\"\"}", 400, "Bad Request"},
        {"data not DER", "{\"data\":\"AAAA\"}", 400, "Invalid signature"},
        {"body over 1 MiB", "{\"data\":\"" + std::string(2 << 20, 'A') + "\"}", 413, "Payload Too Large"},
        {"not UTF-8", std::string("{\"data\":\"\xff\xfe\"}"), 400, "Bad Request"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Reply reply =
            call(service.baseUrl(), methods::POST, sessionPath(kToken, "upload-signature"), auth(), c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.reason, c.reason);
    }
    const Reply good = call(service.baseUrl(), methods::POST, sessionPath(kToken, "upload-signature"), auth(),
                            uploadBody(key.sign(fixedHash())));
    EXPECT_EQ(good.status, 200);
    EXPECT_TRUE(serviceStatus(service.baseUrl()).is_object());
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

// Each fault does what its name says, to the endpoint it names and no other.
struct FaultCase
{
    const char* name;
    // Given to --fault as it stands, in the form endpoint=kind, followed by an argument after a
    // colon where the kind takes one, as in "download=hash-bytes:31".
    std::string fault;
    web::http::method method;
    std::string path;
    // Runs on the reply while the service is still up; the process is stopped afterwards.
    std::function<void(const Reply&)> check;
};

KORVANTA_PRINT_AS_NAME(FaultCase)

class ReferenceServiceFault : public ::testing::TestWithParam<FaultCase>
{
};

// Runs one request against a service with one fault and leaves the judgement to the case's check.
TEST_P(ReferenceServiceFault, faultShapesTheAnswer)
{
    const auto& c = GetParam();
    ServiceProcess service({"--session", sessionArg(), "--fault", c.fault});
    // Ready and download would answer 409 without a prior accept. An accept case must not accept
    // beforehand, because that call would already meet the fault, and the update query needs no
    // session. The query is written out because kUpdate is declared further down; keep the two
    // equal.
    if (c.path != "/api/update?appId=signer&version=1.4.1" && c.path != sessionPath(kToken, "accept"))
        accept(service);
    const auto body = c.method == methods::POST ? std::optional<std::string>("{\"data\":\"AAAA\"}") : std::nullopt;
    c.check(call(service.baseUrl(), c.method, c.path, auth(), body));
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

namespace {

// Without --update-url and --update-below any well-formed version gets 200, so this query shows a
// fault's effect on the update endpoint undisturbed.
const std::string kUpdate = "/api/update?appId=signer&version=1.4.1";

FaultCase faultCase(const char* name, const std::string& fault, web::http::method method, const std::string& path,
                    std::function<void(const Reply&)> check)
{
    return FaultCase{name, fault, method, path, std::move(check)};
}

} // namespace

// Each case asks the endpoint that its fault names, except the last: it puts the fault on upload
// and requests the download, which must answer 200 as usual.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReferenceServiceFault,
    ::testing::Values(
        faultCase("statusWithReason", "update=status:503:Service Unavailable", methods::GET, kUpdate,
                  [](const Reply& r) {
                      EXPECT_EQ(r.status, 503);
                      EXPECT_EQ(r.reason, "Service Unavailable");
                      // A replaced status still goes out with the session cookie.
                      EXPECT_EQ(r.header("Set-Cookie").has_value(), true);
                  }),
        faultCase("wrongContentType", "accept=content-type:text/html", methods::POST, sessionPath(kToken, "accept"),
                  [](const Reply& r) {
                      EXPECT_EQ(r.status, 200);
                      EXPECT_EQ(r.header("Content-Type"), "text/html");
                  }),
        faultCase("noContentType", "download=no-content-type", methods::GET, sessionPath(kToken, "download-document"),
                  [](const Reply& r) {
                      EXPECT_EQ(r.status, 200);
                      EXPECT_FALSE(r.header("Content-Type").has_value());
                      EXPECT_TRUE(r.json().has_field(U("data")));
                  }),
        faultCase("malformedJson", "ready=malformed-json", methods::GET, sessionPath(kToken, "ready-for-signing"),
                  [](const Reply& r) {
                      EXPECT_EQ(r.status, 200);
                      // Rules out an empty body first, so the parse error that follows comes from
                      // damaged content.
                      EXPECT_FALSE(r.body.empty());
                      EXPECT_THROW(r.json(), web::json::json_exception);
                  }),
        faultCase("noData", "download=no-data", methods::GET, sessionPath(kToken, "download-document"),
                  [](const Reply& r) {
                      EXPECT_EQ(r.status, 200);
                      EXPECT_TRUE(r.json().is_object());
                      EXPECT_FALSE(r.json().has_field(U("data")));
                  }),
        faultCase("shortHash", "download=hash-bytes:31", methods::GET, sessionPath(kToken, "download-document"),
                  [](const Reply& r) {
                      const auto hash = conv::from_base64(r.json().at(U("data")).as_string());
                      auto expected = fixedHash();
                      // The short hash is the real one without its last byte, 0xA0 to 0xBE, not 31
                      // unrelated bytes.
                      expected.resize(31);
                      EXPECT_EQ(hash, expected);
                  }),
        faultCase("longHash", "download=hash-bytes:33", methods::GET, sessionPath(kToken, "download-document"),
                  [](const Reply& r) { EXPECT_EQ(conv::from_base64(r.json().at(U("data")).as_string()).size(), 33u); }),
        faultCase("hugeBody", "download=huge:3000000", methods::GET, sessionPath(kToken, "download-document"),
                  [](const Reply& r) {
                      EXPECT_EQ(r.body.size(), 3000000u);
                      // The argument is the size of the whole body. The frame {"data":""} takes 11
                      // characters, which leaves 2999989 for the value.
                      EXPECT_EQ(r.json().at(U("data")).as_string().size(), 3000000u - 11);
                  }),
        faultCase("hugeChunkedBody", "ready=huge-chunked:3000000", methods::GET,
                  sessionPath(kToken, "ready-for-signing"),
                  [](const Reply& r) {
                      EXPECT_EQ(r.body.size(), 3000000u);
                      // A chunked answer does not announce its size, so a client has to notice
                      // while reading that the body is too large.
                      EXPECT_FALSE(r.header("Content-Length").has_value());
                      EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
                  }),
        faultCase("redirectKeepsPathAndQuery", "update=redirect:http://127.0.0.2:9", methods::GET, kUpdate,
                  [](const Reply& r) {
                      // The 302 is visible only as long as call() hands back the redirect and does
                      // not follow it.
                      EXPECT_EQ(r.status, 302);
                      EXPECT_EQ(r.header("Location"), "http://127.0.0.2:9" + kUpdate);
                  }),
        faultCase("statusOnUploadOnly", "upload=status:500:Broken", methods::GET,
                  sessionPath(kToken, "download-document"), [](const Reply& r) { EXPECT_EQ(r.status, 200); })),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Dropping means no HTTP answer at all: the client gets an exception where it would otherwise get
// a status.
TEST(ReferenceService, dropFault_closesConnectionWithoutAnswer)
{
    ServiceProcess service({"--session", sessionArg(), "--fault", "upload=drop"});
    accept(service);
    EXPECT_THROW(call(service.baseUrl(), methods::POST, sessionPath(kToken, "upload-signature"), auth(),
                      std::string("{\"data\":\"AAAA\"}")),
                 web::http::http_exception);
    // The service itself is unharmed and has recorded the request.
    const auto status = serviceStatus(service.baseUrl());
    const auto& requests = status.at(U("requests")).as_array();
    // The accept was recorded earlier, so the dropped upload is the last entry. Its status is 0,
    // which sets it apart from a request still being answered, whose status is null.
    EXPECT_EQ(requests.at(requests.size() - 1).at(U("status")).as_integer(), 0);
    EXPECT_TRUE(service.waitForOutput("upload-signature dropped"));
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

// A test counts requests from /_status once a line said something about
// them: every line about a request comes after its record.
TEST(ReferenceService, everyLineAboutARequest_comesAfterItsRecord)
{
    ServiceProcess service({"--session", sessionArg(), "--fault", "accept=slow:60000"});
    // Returns a copy, because the document it is taken from dies with the call. With no request
    // recorded the result is null, which the is_object() check below catches.
    const auto lastRequest = [&] {
        const auto status = serviceStatus(service.baseUrl());
        const auto& requests = status.at(U("requests")).as_array();
        return requests.size() == 0 ? web::json::value() : requests.at(requests.size() - 1);
    };
    // A client that is not waited for: the service is stopped while it holds the answer.
    auto held = std::async(std::launch::async, [&] {
        // How this call ends does not matter here, since the service is stopped under it; an
        // exception is an expected end.
        try
        {
            call(service.baseUrl(), methods::POST, sessionPath(kToken, "accept"), auth());
        }
        catch (const std::exception&)
        {
        }
    });
    ASSERT_TRUE(service.waitForOutput("/accept held 60000 ms", std::chrono::seconds(20))) << service.output();
    const auto during = lastRequest();
    ASSERT_TRUE(during.is_object()) << "no record of the held request";
    EXPECT_EQ(during.at(U("path")).as_string(),
              U("/api/v1/signature-sessions/") + conv::to_string_t(kToken) + U("/accept"));
    EXPECT_TRUE(during.at(U("status")).is_null()) << "a request being answered has no status yet";

    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
    // Must come after the stop. Before it, the wait could last as long as the 60 s for which the
    // answer is held.
    held.wait();
}

// A client that sends a request and goes away at once: its connection stays
// open on the service's side while the answer is held, and the service
// closes it once it has answered, so at 0 open connections the record holds
// the request with its status. The connection that asks is not counted.
TEST(ReferenceService, openConnections_countsAConnectionUntilTheServiceHasAnsweredAndClosedIt)
{
    // The 1500 ms have to be long enough for the count below to be taken while the answer is still
    // held, and short enough for the later wait for 0.
    ServiceProcess service({"--session", sessionArg(), "--fault", "accept=slow:1500"});
    // No request of the test's own before the count: cpprestsdk's client
    // closes its connection some time after the call has returned.
    const std::string base = service.baseUrl();
    const int port = std::stoi(base.substr(base.rfind(':') + 1));
    // A plain socket lets the test decide exactly when the client's side closes.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Content-Length 0 and the empty line make the request complete, so the service has no reason
    // to wait for more before it answers.
    const std::string request = "POST " + sessionPath(kToken, "accept") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                "Authorization: Bearer " + kBearer + "\r\nContent-Length: 0\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return; otherwise
    // SIGPIPE would end the whole test program.
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Closing only after this line makes sure that the service has read the request. An earlier
    // close could race with the reading.
    ASSERT_TRUE(service.waitForOutput("/accept held 1500 ms", std::chrono::seconds(20))) << service.output();
    close(fd);

    EXPECT_EQ(openConnections(service.baseUrl()), 1) << "the held request's connection";
    EXPECT_TRUE(testutil::WaitFor([&] { return openConnections(service.baseUrl()) == 0; }, std::chrono::seconds(20),
                                  std::chrono::milliseconds(50)));
    const auto status = serviceStatus(service.baseUrl());
    const auto& requests = status.at(U("requests")).as_array();
    // One entry, although the count was asked for repeatedly: those queries leave no record. The
    // status is 200 even though the client had gone long before the answer.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.at(0).at(U("status")).as_integer(), 200);
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

TEST(ReferenceService, slowFault_answersOnlyAfterTheDelay)
{
    ServiceProcess service({"--session", sessionArg(), "--fault", "accept=slow:700"});
    // Taken before the call, so the measured time contains the whole delay. steady_clock does not
    // jump when the system time is set. There is only a lower bound, because a loaded machine may
    // take longer.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(service.baseUrl(), methods::POST, sessionPath(kToken, "accept"), auth()).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

// Sets a fault with ",once" beside one without it: the update goes 500, 200, while the accept
// answers 502 both times.
TEST(ReferenceService, onceFault_appliesToFirstRequestOnlyUntilReset)
{
    ServiceProcess service({"--session", sessionArg(), "--fault", "update=status:500:Broken,once", "--fault",
                            "accept=status:502:Bad Gateway"});
    const auto& base = service.baseUrl();
    EXPECT_EQ(call(base, methods::GET, kUpdate).status, 500);
    EXPECT_EQ(call(base, methods::GET, kUpdate).status, 200);
    EXPECT_EQ(call(base, methods::POST, sessionPath(kToken, "accept"), auth()).status, 502);
    EXPECT_EQ(call(base, methods::POST, sessionPath(kToken, "accept"), auth()).status, 502);
    // A refused accept leaves the session as it was.
    EXPECT_FALSE(sessionStatus(base, kToken).at(U("accepted")).as_bool());

    // Resetting empties the request record and arms the used-up fault again, so the next update
    // query answers 500 once more.
    EXPECT_EQ(call(base, methods::POST, "/_reset").status, 200);
    EXPECT_EQ(serviceStatus(base).at(U("requests")).size(), 0u);
    EXPECT_EQ(call(base, methods::GET, kUpdate).status, 500);
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

// The parameter is the signal's number.
class ReferenceServiceStop : public ::testing::TestWithParam<int>
{
};

TEST_P(ReferenceServiceStop, signalDuringSlowAnswer_exitsZeroPromptly)
{
    ServiceProcess service({"--session", sessionArg(), "--fault", "accept=slow:60000"});
    auto pending = std::async(std::launch::async, [&] {
        try
        {
            call(service.baseUrl(), methods::POST, sessionPath(kToken, "accept"), auth());
        }
        catch (const std::exception&)
        {
        }
    });
    // The service is holding the answer.
    ASSERT_TRUE(service.waitForOutput("/accept held 60000 ms", std::chrono::seconds(20))) << service.output();
    // stop() gives up (and fails) after 10 s, well before the 60 s answer.
    EXPECT_EQ(service.stop(GetParam()), 0) << service.output();
    // By now the process has ended, so the client's call is not left waiting for the 60 s answer.
    pending.wait();
}

INSTANTIATE_TEST_SUITE_P(Signals, ReferenceServiceStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Works for these two signals only: any further one would also be
                             // called SIGTERM, and GoogleTest requires unique names.
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// Runs the program to its end for each case and checks exit status and message. Status 2 stands
// for a wrong command line, 1 for a key file that cannot be used, and 0 for the requested help.
TEST(ReferenceService, commandLine_badInput_endsWithClearErrorAndNoListener)
{
    const std::string garbageKey = writeTempFile("garbage", {'n', 'o', 't', ' ', 'a', ' ', 'k', 'e', 'y'});
    // Port 0 lets the system choose a free port, so a listener started by mistake would not
    // collide with another one.
    const std::vector<std::string> listen{"--listen", "http://127.0.0.1:0"};
    // Puts a valid --listen in front, so that the option under test is the only thing wrong. The
    // cases that examine --listen itself, and --help, do without it.
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), listen.begin(), listen.end());
        return extra;
    };
    // In the "32 bytes" row the hash "AAAA" decodes to three bytes. In the "given twice" row the
    // bearers differ, so it is the repeated token alone that is refused.
    const struct
    {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 2, "--listen is required"},
        {{"--listen", "ftp://127.0.0.1:0"}, 2, "expected http://HOST:PORT"},
        {with({"--session", "only-a-token"}), 2, "TOKEN,BEARER"},
        {with({"--session", "t,secret-bearer-xyz,AAAA"}), 2, "32 bytes"},
        {with({"--session", "t,b", "--session", "t,c"}), 2, "given twice"},
        {with({"--ready-after", "-1"}), 2, "--ready-after"},
        {with({"--fault", "accept=explode"}), 2, "unknown kind"},
        {with({"--fault", "nowhere=drop"}), 2, "unknown endpoint"},
        {with({"--fault", "accept=hash-bytes:31"}), 2, "download only"},
        {with({"--fault", "accept=status:99"}), 2, "between 100 and 599"},
        {with({"--fault", "accept=slow"}), 2, "needs an argument"},
        {with({"--fault", "accept=redirect:ftp://127.0.0.2:9"}), 2, "base address"},
        {with({"--fault", "accept=redirect:http://127.0.0.2:9/"}), 2, "base address"},
        {with({"--update-url", "https://x.example/"}), 2, "go together"},
        {with({"--update-url", "https://x.example/", "--update-below", "one"}), 2, "dotted version"},
        {with({"--public-key", "/nonexistent/key.der"}), 1, "cannot be read"},
        {with({"--public-key", garbageKey}), 1, "neither a 65-byte P-256 point"},
        {with({"--unknown"}), 2, "needs a value"},
        {{"--help"}, 0, "usage: korvanta-reference-service"},
    };
    for (const auto& c : cases)
    {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const auto finished = ServiceProcess::run(c.args);
        EXPECT_EQ(finished.exitStatus, c.status);
        EXPECT_NE(finished.output.find(c.message), std::string::npos) << finished.output;
        // rfind with position 0 looks only at the start of the output: it returns 0 if the text
        // begins there and npos otherwise.
        EXPECT_NE(finished.output.rfind("listening on", 0), 0u) << "it started listening";
        // The row with the short hash contains this bearer, and its error message must not quote
        // it.
        EXPECT_EQ(finished.output.find("secret-bearer-xyz"), std::string::npos);
    }
}
