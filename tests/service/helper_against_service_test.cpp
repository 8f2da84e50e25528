// KorvantaApiHelper, the application's door to the signing service, run
// against the real reference service on 127.0.0.1: the bytes on the wire are
// the ones a deployed service would see.
#include <gtest/gtest.h>

#include "api/korvantaapihelper.h"
#include "common/msg_exception.h"
#include "tests/common/testutil.h"
#include "tests/common/vetted.h"
#include "tests/service/http_call.h"
#include "tests/service/service_process.h"
#include "tests/service/test_key.h"

#include <cpprest/asyncrt_utils.h>

#include <csignal>
#include <fstream>
#include <functional>

using namespace testutil;

namespace conv = utility::conversions;

namespace {

// A token that only arrives intact when the client encodes it as one segment.
const std::string kToken = "tok/1 ?%";
const std::string kBearer = "helper-bearer-5f3a9c";
// The whole string counts, attribute included: wholeSession expects the later requests to be
// recorded with a cookie equal to it, "; Path=/" and all.
const std::string kCookie = "KSESSIONID=helper-cookie-77; Path=/";

// Gives 1, 4, 7 and so on up to 94 at index 31. No byte repeats, so a shifted, swapped or cut hash
// can't compare equal. The vector is built anew on each call, which lets a test flip bits in its
// own copy while the service keeps the original.
std::vector<unsigned char> fixedHash()
{
    std::vector<unsigned char> hash(32);
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = static_cast<unsigned char>(3 * i + 1);
    return hash;
}

// The session option is one string with commas between token, bearer and Base64 hash; the values
// used here hold no comma themselves. A test's own options follow the common ones.
std::vector<std::string> serviceArgs(std::vector<std::string> extra)
{
    std::vector<std::string> args{"--session",
                                  kToken + "," + kBearer + "," + conv::to_utf8string(conv::to_base64(fixedHash())),
                                  "--cookie", kCookie};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Sets the address and the credential on the client and sends nothing. The wrong-bearer cases pass
// a bearer the service doesn't know.
void startSession(KorvantaApiHelper& helper, const ServiceProcess& service, const std::string& bearer = kBearer)
{
    helper.SetBaseUrl(testutil::Vetted(service.baseUrl()));
    helper.m_authorization = conv::to_string_t("Bearer " + bearer);
}

// Hands the helper the raw token, as encoding it is the helper's work. Code that goes round the
// helper, as the redirect test does with call(), has to encode it first.
const utility::string_t token()
{
    return conv::to_string_t(kToken);
}

} // namespace

// The order of the calls matters: the update check comes first and its answer brings the cookie,
// which the accept right after it must already send back.
TEST(HelperAgainstService, wholeSession_everyStepSucceedsAndServiceVerifiesSignature)
{
    TestKey key;
    // With --ready-after 1 the first ready check says no and the second yes. Version 1.4.1 isn't
    // below the --update-below limit of 1.4.1, so GetUpdateUrl returns an empty string although an
    // update address is configured.
    ServiceProcess service(
        serviceArgs({"--public-key", writeTempFile("pub", key.publicDer()), "--ready-after", "1", "--update-url",
                     "https://downloads.korvanta.example/new", "--update-below", "1.4.1"}));
    KorvantaApiHelper helper;
    startSession(helper, service);

    EXPECT_EQ(helper.GetUpdateUrl("signer", "1.4.1"), "");
    helper.AcceptSignature(token());
    EXPECT_FALSE(helper.IsReadyForSigning(token()));
    EXPECT_TRUE(helper.IsReadyForSigning(token()));
    const auto hash = helper.GetDocumentHash(token());
    // Ends the test when no hash came back, since the next lines dereference it.
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, fixedHash());
    helper.UploadDocumentSignature(token(), key.sign(*hash));

    const auto status = serviceStatus(service.baseUrl());
    const auto& session = status.at(U("sessions")).at(0);
    EXPECT_TRUE(session.at(U("accepted")).as_bool());
    EXPECT_TRUE(session.at(U("signatureVerified")).as_bool());

    const auto& requests = status.at(U("requests")).as_array();
    // Six is one update check, one accept, two ready checks, one download and one upload; the
    // status call that fetches the list isn't in it. Asserted, because the lines below index into
    // the array.
    ASSERT_EQ(requests.size(), 6u);
    // The update check is the run's first call and goes out without credentials.
    EXPECT_FALSE(requests.at(0).at(U("hasAuthorization")).as_bool());
    EXPECT_EQ(requests.at(0).at(U("query")).as_string(), U("appId=signer&version=1.4.1"));
    EXPECT_TRUE(requests.at(0).at(U("cookie")).is_null());
    // Index 0 was the update check; from the accept on, both the credential and the cookie must be
    // there.
    for (std::size_t i = 1; i < requests.size(); ++i)
    {
        SCOPED_TRACE(conv::to_utf8string(requests.at(i).at(U("path")).as_string()));
        EXPECT_TRUE(requests.at(i).at(U("authorizationValid")).as_bool());
        EXPECT_EQ(conv::to_utf8string(requests.at(i).at(U("cookie")).as_string()), kCookie);
        EXPECT_EQ(requests.at(i).at(U("accept")).as_string(), U("application/json"));
        EXPECT_FALSE(requests.at(i).at(U("userAgent")).as_string().empty());
    }
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

// The limit 1.10 tells number order from text order: 4 is less than 10, so 1.4.1 is older, though
// as text "1.4.1" sorts after "1.10". 1.10.0 counts as equal to the limit and gets no address. The
// & and = in the address must come back unchanged.
TEST(HelperAgainstService, updateCheck_olderVersion_returnsTheServicesUrl)
{
    ServiceProcess service(
        serviceArgs({"--update-url", "https://downloads.korvanta.example/new?x=1&y=2", "--update-below", "1.10"}));
    KorvantaApiHelper helper;
    helper.SetBaseUrl(testutil::Vetted(service.baseUrl()));
    EXPECT_EQ(helper.GetUpdateUrl("signer", "1.4.1"), "https://downloads.korvanta.example/new?x=1&y=2");
    EXPECT_EQ(helper.GetUpdateUrl("signer", "1.10.0"), "");
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

// The user's texts for what goes wrong out there, end to end.
struct FailureCase
{
    // Becomes part of the test's name through the lambda that closes the table, so it must be
    // unique and hold nothing but letters, digits and underscores.
    const char* name;
    std::vector<std::string> faults;
    // Also decides the preparation: with kBearer the session is accepted before the step runs,
    // with another value the step is the first call.
    std::string bearer;
    std::function<void(KorvantaApiHelper&)> step;
    std::string text; // the whole text, or its beginning when prefixOnly
    bool prefixOnly;  // an empty prefix: any text, as long as it is an error for the user
};

KORVANTA_PRINT_AS_NAME(FailureCase)

class HelperAgainstServiceFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(HelperAgainstServiceFailure, failureBecomesTheUsersText)
{
    const auto& c = GetParam();
    ServiceProcess service(serviceArgs(c.faults));
    KorvantaApiHelper helper;
    startSession(helper, service, c.bearer);
    // With a wrong bearer this accept would throw outside UserFailureOf and end the test before
    // its step, so those cases go straight to the step.
    if (c.bearer == kBearer)
        helper.AcceptSignature(token());

    const std::string text = testutil::UserFailureOf([&] { c.step(helper); });
    if (c.prefixOnly)
    {
        EXPECT_EQ(text.substr(0, c.text.size()), c.text) << text;
        // An empty prefix makes the comparison above hold for any text, so this check is the one
        // that demands an error at all. With a prefix, a text of exactly that length fails.
        EXPECT_GT(text.size(), c.text.size()) << "no msg_exception, or the description after the prefix is missing";
    }
    else
    {
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

namespace {

// Defaults prefixOnly to false, so a case is compared in full unless it asks otherwise.
FailureCase failure(const char* name, std::vector<std::string> faults, std::string bearer,
                    std::function<void(KorvantaApiHelper&)> step, std::string text, bool prefixOnly = false)
{
    return FailureCase{name, std::move(faults), std::move(bearer), std::move(step), std::move(text), prefixOnly};
}

// Beginning of the text for a dropped upload. The update check has a shorter one, "Connection
// error: ", which is why updateDropped spells out its own.
const std::string kConnection = "Connection error - ensure that your internet connection works: ";

} // namespace

// The same refused bearer reads differently by step: the accept gives the authentication text, the
// ready check a general API error with code 401. In the last case, 31 bytes is one short of the 32
// in fixedHash().
INSTANTIATE_TEST_SUITE_P(
    Texts, HelperAgainstServiceFailure,
    ::testing::Values(
        failure(
            "acceptWrongBearer", {}, "not-the-bearer", [](KorvantaApiHelper& h) { h.AcceptSignature(token()); },
            "Authentication with the server failed."),
        failure(
            "readyWrongBearer", {}, "not-the-bearer", [](KorvantaApiHelper& h) { h.IsReadyForSigning(token()); },
            "API error: error calling readyForSigning: Unauthorized Error Code: 401"),
        failure(
            "uploadDropped", {"--fault", "upload=drop"}, kBearer,
            [](KorvantaApiHelper& h) {
                // Two bytes will do, as the expected failure is the lost connection and not a
                // verdict on the signature.
                h.UploadDocumentSignature(token(), {0x30, 0x00});
            },
            kConnection, true),
        failure(
            "updateDropped", {"--fault", "update=drop"}, kBearer,
            [](KorvantaApiHelper& h) { h.GetUpdateUrl("signer", "1.4.1"); }, "Connection error: ", true),
        failure(
            "downloadWrongContentType", {"--fault", "download=content-type:text/html"}, kBearer,
            [](KorvantaApiHelper& h) { h.GetDocumentHash(token()); },
            "API error: error calling downloadDocumentHash: unexpected response type: text/html Error Code: 500"),
        failure(
            "readyServiceUnavailable", {"--fault", "ready=status:503:Service Unavailable"}, kBearer,
            [](KorvantaApiHelper& h) { h.IsReadyForSigning(token()); },
            "API error: error calling readyForSigning: Service Unavailable Error Code: 503"),
        failure(
            "shortHashRefused", {"--fault", "download=hash-bytes:31"}, kBearer,
            [](KorvantaApiHelper& h) { h.GetDocumentHash(token()); }, kInvalidDocumentHashMessage)),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The signature is made with the right key but over a different hash, so the refusal has to come
// from the service checking it against the session's own hash.
TEST(HelperAgainstService, upload_signatureOverAnotherHash_refusedWithTheServicesReason)
{
    TestKey key;
    ServiceProcess service(serviceArgs({"--public-key", writeTempFile("pub", key.publicPoint())}));
    KorvantaApiHelper helper;
    startSession(helper, service);
    helper.AcceptSignature(token());
    auto otherHash = fixedHash();
    // Turns the last byte from 94 (0x5e) into 222 (0xde); one bit is enough to make it another
    // hash.
    otherHash[31] ^= 0x80;
    EXPECT_EQ(testutil::UserFailureOf([&] { helper.UploadDocumentSignature(token(), key.sign(otherHash)); }),
              "API error: error calling uploadSignature: Invalid signature Error Code: 400");
    const auto status = serviceStatus(service.baseUrl());
    EXPECT_FALSE(status.at(U("sessions")).at(0).at(U("signatureVerified")).as_bool());
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
}

// A service that answers one of the five requests with a redirect to another
// address: the bearer token, the cookie, the request itself must never reach
// that address, and the step fails as for any answer it did not expect. The
// other address runs the same session (a different hash), so a request that
// reached it would be answered.
struct RedirectCase
{
    const char* name;
    const char* endpoint;                           // the service's name for the redirected request
    std::function<void(KorvantaApiHelper&)> before; // unredirected calls that set the cookie and the credential
    std::function<void(KorvantaApiHelper&)> step;
    std::string text;
};

KORVANTA_PRINT_AS_NAME(RedirectCase)

class HelperAgainstServiceRedirect : public ::testing::TestWithParam<RedirectCase>
{
};

TEST_P(HelperAgainstServiceRedirect, redirectFailsTheStepAndTheOtherAddressSeesNothing)
{
    const auto& c = GetParam();
    auto otherHash = fixedHash();
    // Turns the first byte from 1 into 254, so the two services never hold the same hash.
    otherHash[0] ^= 0xff;
    ServiceProcess elsewhere(
        {"--session", kToken + "," + kBearer + "," + conv::to_utf8string(conv::to_base64(otherHash))},
        "http://127.0.0.2:0");
    // Accepted there, so that a request that reached it would be answered.
    ASSERT_EQ(call(elsewhere.baseUrl(), web::http::methods::POST,
                   sessionPath(conv::to_utf8string(web::uri::encode_data_string(token())), "accept"),
                   {{"Authorization", "Bearer " + kBearer}})
                  .status,
              200);
    ServiceProcess service(serviceArgs({"--fault", std::string(c.endpoint) + "=redirect:" + elsewhere.baseUrl()}));
    KorvantaApiHelper helper;
    startSession(helper, service);
    // Runs outside UserFailureOf, so an error in the preparation isn't mistaken for the expected
    // failure.
    c.before(helper);

    const std::string text = testutil::UserFailureOf([&] { c.step(helper); });
    EXPECT_EQ(text, c.text);

    EXPECT_EQ(serviceStatus(elsewhere.baseUrl()).at(U("requests")).as_array().size(), 1u) << "only our own accept";
    const auto status = serviceStatus(service.baseUrl());
    EXPECT_FALSE(status.at(U("sessions")).at(0).at(U("signatureBase64")).is_string());
    const auto& requests = status.at(U("requests")).as_array();
    // Guards the index below: size() is unsigned, so size() - 1 on an empty list would wrap round.
    ASSERT_GT(requests.size(), 0u);
    // The redirect is the last answer recorded, so the helper sent this service nothing more after
    // it.
    EXPECT_EQ(requests.at(requests.size() - 1).at(U("status")).as_integer(), 302);
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
    EXPECT_EQ(elsewhere.stop(SIGTERM), 0) << elsewhere.output();
}

namespace {

// Serves as the preparation of four cases and as the step of the accept case.
void acceptFirst(KorvantaApiHelper& helper)
{
    helper.AcceptSignature(token());
}

} // namespace

// The accept case can't prepare with an accept, so it uses the update check, whose answer brings
// the cookie; with no update address configured that returns an empty string. The update case
// accepts first, although the check needs no credential, so that the helper already holds one when
// the redirect arrives.
INSTANTIATE_TEST_SUITE_P(
    EveryRequest, HelperAgainstServiceRedirect,
    ::testing::Values(
        RedirectCase{"update", "update", acceptFirst, [](KorvantaApiHelper& h) { h.GetUpdateUrl("signer", "1.4.1"); },
                     "API error: error calling updateUrl: Found Error Code: 302"},
        RedirectCase{"accept", "accept", [](KorvantaApiHelper& h) { EXPECT_EQ(h.GetUpdateUrl("signer", "1.4.1"), ""); },
                     acceptFirst, "API error: error calling acceptSignature: Found Error Code: 302"},
        RedirectCase{"ready", "ready", acceptFirst, [](KorvantaApiHelper& h) { h.IsReadyForSigning(token()); },
                     "API error: error calling readyForSigning: Found Error Code: 302"},
        RedirectCase{"hash", "download", acceptFirst,
                     [](KorvantaApiHelper& h) {
                         if (h.GetDocumentHash(token()))
                             ADD_FAILURE() << "a redirected hash came back";
                     },
                     "API error: error calling downloadDocumentHash: Found Error Code: 302"},
        RedirectCase{"upload", "upload", acceptFirst,
                     [](KorvantaApiHelper& h) {
                         h.UploadDocumentSignature(token(), {0x30, 0x00});
                     },
                     "API error: error calling uploadSignature: Found Error Code: 302"}),
    [](const ::testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });
