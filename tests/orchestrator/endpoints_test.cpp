#include "orchestrator/api/ApiClient.h"
#include "orchestrator/api/ApiException.h"
#include "orchestrator/api/SignatureSessionControllerApi.h"
#include "orchestrator/api/UpdateControllerApi.h"

#include "tests/api/support/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

using namespace orchestrator::api;
using orchestrator::model::BinaryResource;
using testutil::ScriptedAnswer;
using testutil::ScriptedServer;

namespace {

utility::string_t T(const std::string& text)
{
    return utility::conversions::to_string_t(text);
}

std::string contentOf(const ApiException& e)
{
    if (!e.getContent())
        return "<none>";
    return std::string(std::istreambuf_iterator<char>(*e.getContent()), std::istreambuf_iterator<char>());
}

// The five operations. Rows name theirs by this enumeration, so that a row
// cannot name one that does not exist (a misspelt name ran the upload).
enum class Operation
{
    UpdateUrl,
    AcceptSignature,
    ReadyForSigning,
    DownloadDocumentHash,
    UploadSignature,
};

const Operation kOperations[] = {Operation::UpdateUrl, Operation::AcceptSignature, Operation::ReadyForSigning,
                                 Operation::DownloadDocumentHash, Operation::UploadSignature};

// The operation's name in the client's failure texts ("error calling <name>").
std::string nameOf(Operation operation)
{
    switch (operation)
    {
    case Operation::UpdateUrl:
        return "updateUrl";
    case Operation::AcceptSignature:
        return "acceptSignature";
    case Operation::ReadyForSigning:
        return "readyForSigning";
    case Operation::DownloadDocumentHash:
        return "downloadDocumentHash";
    case Operation::UploadSignature:
        return "uploadSignature";
    }
    throw std::logic_error("unknown operation");
}

class Endpoints : public ::testing::Test
{
protected:
    Endpoints()
    {
        configuration->setBaseUrl(T(server.url()));
        configuration->setUserAgent(T("Agent"));
    }

    // One call of the operation, waiting for its task. No default case: the
    // compiler names an operation that is missing here.
    void call(Operation operation, const utility::string_t& token = T("tok"))
    {
        switch (operation)
        {
        case Operation::UpdateUrl:
            updates.updateUrl(T("signer"), T("1.4.1")).get();
            return;
        case Operation::AcceptSignature:
            sessions.acceptSignature(token).get();
            return;
        case Operation::ReadyForSigning:
            sessions.readyForSigning(token).get();
            return;
        case Operation::DownloadDocumentHash:
            sessions.downloadDocumentHash(token).get();
            return;
        case Operation::UploadSignature:
            sessions.uploadSignature(token, signature()).get();
            return;
        }
        throw std::logic_error("unknown operation");
    }

    // Calls the operation, chains `next` to its task and waits for both;
    // whether the task was complete when it was handed back.
    bool callThen(Operation operation, const std::function<void()>& next)
    {
        const auto chain = [&next](auto task) {
            const bool complete = task.is_done();
            task.then([next](decltype(task) answered) {
                    answered.get();
                    next();
                })
                .get();
            return complete;
        };
        switch (operation)
        {
        case Operation::UpdateUrl:
            return chain(updates.updateUrl(T("signer"), T("1.4.1")));
        case Operation::AcceptSignature:
            return chain(sessions.acceptSignature(T("tok")));
        case Operation::ReadyForSigning:
            return chain(sessions.readyForSigning(T("tok")));
        case Operation::DownloadDocumentHash:
            return chain(sessions.downloadDocumentHash(T("tok")));
        case Operation::UploadSignature:
            return chain(sessions.uploadSignature(T("tok"), signature()));
        }
        throw std::logic_error("unknown operation");
    }

    static std::shared_ptr<BinaryResource> signature()
    {
        auto resource = std::make_shared<BinaryResource>();
        resource->setData(T("c2ln"));
        return resource;
    }

    ScriptedServer server;
    std::shared_ptr<ApiConfiguration> configuration = std::make_shared<ApiConfiguration>();
    std::shared_ptr<ApiClient> client = std::make_shared<ApiClient>(configuration);
    SignatureSessionControllerApi sessions{client};
    UpdateControllerApi updates{client};
};

} // namespace

TEST_F(Endpoints, everyOperation_sendsItsExactRequest)
{
    struct Row
    {
        Operation operation;
        const char* method;
        const char* path;
        const char* query;
        const char* body;
    };
    const Row rows[] = {
        {Operation::UpdateUrl, "GET", "/api/update", "appId=signer&version=1.4.1", ""},
        {Operation::AcceptSignature, "POST", "/api/v1/signature-sessions/tok/accept", "", ""},
        {Operation::ReadyForSigning, "GET", "/api/v1/signature-sessions/tok/ready-for-signing", "", ""},
        {Operation::DownloadDocumentHash, "GET", "/api/v1/signature-sessions/tok/download-document", "", ""},
        {Operation::UploadSignature, "POST", "/api/v1/signature-sessions/tok/upload-signature", "",
         R"({"data":"c2ln"})"},
    };
    configuration->setDefaultHeader(T("Cookie"), T("SESSION=1"));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(nameOf(row.operation));
        ScriptedServer fresh;
        configuration->setBaseUrl(T(fresh.url()));
        call(row.operation);
        const auto requests = fresh.requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests[0];
        EXPECT_EQ(r.method, row.method);
        EXPECT_EQ(r.path, row.path);
        EXPECT_EQ(r.query, row.query);
        EXPECT_EQ(r.body, row.body);
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("User-Agent"), "Agent");
        EXPECT_EQ(r.header("Cookie"), "SESSION=1");
        EXPECT_FALSE(r.hasHeader("Authorization"));
        EXPECT_EQ(r.header("Content-Type"), *row.body ? "application/json" : "");
    }
}

TEST_F(Endpoints, authorizationKey_sentOnlyWhenNotEmptyAndTheLastOneSet)
{
    configuration->setApiKey(T("Authorization"), T(""));
    call(Operation::AcceptSignature);
    configuration->setApiKey(T("Authorization"), T("Bearer old"));
    configuration->setApiKey(T("Authorization"), T("Bearer abc"));
    call(Operation::UpdateUrl);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer abc");
}

TEST_F(Endpoints, updateUrl_versionWithSpaceOrAmpersand_arrivesEncoded)
{
    updates.updateUrl(T("sig ner"), T("1.4 beta&x=1")).get();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].query, "appId=sig%20ner&version=1.4%20beta%26x%3D1");
}

// The token is one encoded path segment, so it cannot reach another resource.
TEST_F(Endpoints, sessionPath_tokenWithReservedCharacters_staysOneSegment)
{
    sessions.acceptSignature(T("a/../b?c=%d e")).get();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/api/v1/signature-sessions/a%2F..%2Fb%3Fc%3D%25d%20e/accept");
    EXPECT_EQ(server.requests()[0].query, "");
}

TEST_F(Endpoints, errorStatus_failsWithStatusReasonAndBody)
{
    for (const Operation operation : kOperations)
    {
        SCOPED_TRACE(nameOf(operation));
        ScriptedAnswer answer = ScriptedAnswer::json(R"({"error":"gone"})", 404);
        answer.reason = "Not Ready Yet";
        server.script(answer);
        try
        {
            call(operation);
            ADD_FAILURE() << "no exception";
        }
        catch (const ApiException& e)
        {
            EXPECT_EQ(e.error_code().value(), 404);
            EXPECT_EQ(std::string(e.what()), "error calling " + nameOf(operation) + ": Not Ready Yet");
            EXPECT_EQ(contentOf(e), R"({"error":"gone"})");
        }
    }
}

TEST_F(Endpoints, contentType_mustNameJsonExactly)
{
    struct Row
    {
        const char* contentType;
        bool accepted;
    };
    const Row rows[] = {{"application/json", true},
                        {"application/json; charset=utf-8", true},
                        {"text/html", false},
                        {"Application/JSON", false}};
    for (const auto& row : rows)
    {
        for (const Operation operation : kOperations)
        {
            SCOPED_TRACE(std::string(row.contentType) + " " + nameOf(operation));
            ScriptedAnswer answer = ScriptedAnswer::json(R"({"data":"x","url":"u"})");
            answer.contentType = row.contentType;
            server.script(answer);
            if (row.accepted)
            {
                EXPECT_NO_THROW(call(operation));
                continue;
            }
            try
            {
                call(operation);
                ADD_FAILURE() << "no exception";
            }
            catch (const ApiException& e)
            {
                EXPECT_EQ(e.error_code().value(), 500);
                EXPECT_EQ(std::string(e.what()),
                          "error calling " + nameOf(operation) + ": unexpected response type: " + row.contentType);
                EXPECT_EQ(contentOf(e), R"({"data":"x","url":"u"})");
            }
        }
    }
}

TEST_F(Endpoints, noContentType_skipsTheCheckAndOnlyValueOperationsFail)
{
    for (const Operation operation : kOperations)
    {
        SCOPED_TRACE(nameOf(operation));
        ScriptedAnswer answer = ScriptedAnswer::json(R"({"data":"x"})");
        answer.contentType.clear();
        server.script(answer);
        const bool returnsValue = operation == Operation::UpdateUrl || operation == Operation::ReadyForSigning ||
                                  operation == Operation::DownloadDocumentHash;
        if (returnsValue)
            EXPECT_THROW(call(operation), web::json::json_exception);
        else
            EXPECT_NO_THROW(call(operation));
    }
}

TEST_F(Endpoints, redirect_isNeverFollowedAndFailsLikeAnUnexpectedStatus)
{
    ScriptedServer elsewhere;
    configuration->setApiKey(T("Authorization"), T("Bearer secret"));
    // Not even a transport configuration that asks for redirects gets them.
    web::http::client::http_client_config following;
    following.set_max_redirects(10);
    configuration->setHttpConfig(following);
    const std::pair<web::http::status_code, const char*> redirects[] = {{301, "Moved Permanently"},
                                                                        {302, "Found"},
                                                                        {303, "See Other"},
                                                                        {307, "Temporary Redirect"},
                                                                        {308, "Permanent Redirect"}};
    for (const auto& redirect : redirects)
    {
        for (const Operation operation : kOperations)
        {
            SCOPED_TRACE(std::to_string(redirect.first) + " " + nameOf(operation));
            ScriptedAnswer answer = ScriptedAnswer::json(R"({"data":"x","url":"u"})", redirect.first);
            answer.reason = redirect.second;
            answer.headers = {{"Location", elsewhere.url() + "/api/update"}};
            server.script(answer);
            try
            {
                call(operation);
                ADD_FAILURE() << "no exception";
            }
            catch (const ApiException& e)
            {
                EXPECT_EQ(e.error_code().value(), redirect.first);
                EXPECT_EQ(std::string(e.what()), "error calling " + nameOf(operation) + ": " + redirect.second);
                EXPECT_EQ(contentOf(e), R"({"data":"x","url":"u"})");
            }
        }
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(Endpoints, answers_fillResultModelsByTheFieldRules)
{
    server.script(ScriptedAnswer::json(R"({"other":1})"));
    const auto hash = sessions.downloadDocumentHash(T("t")).get();
    EXPECT_EQ(hash->getData(), T(""));
    EXPECT_FALSE(hash->dataIsSet());

    server.script(ScriptedAnswer::json(R"({"url":null,"required":true})"));
    auto update = updates.updateUrl(T("a"), T("b")).get();
    EXPECT_EQ(update->getUrl(), T(""));
    EXPECT_FALSE(update->urlIsSet());
    EXPECT_TRUE(update->getRequired());

    server.script(ScriptedAnswer::json(R"({"url":5})"));
    update = updates.updateUrl(T("a"), T("b")).get();
    EXPECT_EQ(update->getUrl(), T(""));
    EXPECT_TRUE(update->urlIsSet());

    server.script(ScriptedAnswer::json(R"({"id":3,"name":"n","sessionId":"s"})"));
    const auto ready = sessions.readyForSigning(T("t")).get();
    EXPECT_EQ(ready->getId(), 3);
    EXPECT_EQ(ready->getSessionId(), T("s"));
}

TEST_F(Endpoints, malformedJson_failsWithTheJsonError)
{
    server.script(ScriptedAnswer::json("{\"data\":"));
    EXPECT_THROW(sessions.downloadDocumentHash(T("t")).get(), web::json::json_exception);
}

TEST_F(Endpoints, uploadSignature_emptyResource_throws400BeforeSending)
{
    try
    {
        sessions.uploadSignature(T("t"), nullptr);
        ADD_FAILURE() << "no exception";
    }
    catch (const ApiException& e)
    {
        EXPECT_EQ(e.error_code().value(), 400);
        EXPECT_STREQ(
            e.what(),
            "Missing required parameter 'signature' when calling SignatureSessionControllerApi->uploadSignature");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Endpoints, responseHandler_seesErrorAnswersBeforeTheStatusCheck)
{
    std::vector<web::http::status_code> seen;
    client->setResponseHandler([&seen](web::http::status_code status, const web::http::http_headers& headers) {
        seen.push_back(status);
        EXPECT_TRUE(headers.has(T("content-type")));
    });
    server.script(ScriptedAnswer::json("{}", 401));
    EXPECT_THROW(call(Operation::AcceptSignature), ApiException);
    call(Operation::ReadyForSigning);
    EXPECT_EQ(seen, (std::vector<web::http::status_code>{401, 200}));
}

TEST_F(Endpoints, operationObject_mayGoBeforeItsTaskFinishes)
{
    ScriptedAnswer slow = ScriptedAnswer::json(R"({"data":"x"})");
    slow.delay = std::chrono::milliseconds(200);
    server.script(slow);
    pplx::task<std::shared_ptr<BinaryResource>> task;
    {
        SignatureSessionControllerApi shortLived(client);
        task = shortLived.downloadDocumentHash(T("t"));
    }
    EXPECT_EQ(task.get()->getData(), T("x"));
}

// The request runs on the thread that makes the call, the response handler
// there too, and the task is complete when it is handed back. What the caller
// chains to it runs on the library's thread pool as usual, and may itself
// make a call.
TEST_F(Endpoints, everyOperation_runsOnTheCallingThreadAndHandsBackACompleteTask)
{
    std::thread::id answeredOn;
    client->setResponseHandler([&answeredOn](web::http::status_code, const web::http::http_headers&) {
        answeredOn = std::this_thread::get_id();
    });
    for (const Operation operation : kOperations)
    {
        SCOPED_TRACE(nameOf(operation));
        auto caller = std::async(std::launch::async, [&] {
            const std::thread::id callingThread = std::this_thread::get_id();
            std::thread::id answeredFirstOn;
            const bool complete = callThen(operation, [&] {
                answeredFirstOn = answeredOn;
                call(Operation::UpdateUrl);
            });
            return complete && answeredFirstOn == callingThread;
        });
        ASSERT_EQ(caller.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_TRUE(caller.get());
    }
    EXPECT_EQ(server.requests().size(), 2 * std::size(kOperations));
}
