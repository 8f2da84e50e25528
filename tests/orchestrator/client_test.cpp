#include "orchestrator/api/ApiClient.h"
#include "orchestrator/api/ApiException.h"
#include "orchestrator/api/UpdateControllerApi.h"
#include "orchestrator/model/JsonBody.h"
#include "orchestrator/model/ModelBase.h"

#include "tests/api/support/scripted_server.h"

#include <gtest/gtest.h>

using namespace orchestrator::api;
using orchestrator::model::HttpContent;
using orchestrator::model::IHttpBody;
using orchestrator::model::JsonBody;
using orchestrator::model::ModelBase;
using testutil::ScriptedAnswer;
using testutil::ScriptedServer;

namespace {

utility::string_t T(const std::string& text)
{
    return utility::conversions::to_string_t(text);
}

class CallApi : public ::testing::Test
{
protected:
    CallApi()
    {
        configuration->setBaseUrl(T(server.url()));
        configuration->setUserAgent(T("Test Agent/1"));
    }

    testutil::RecordedRequest send(const ApiClient::ParameterMap& headers, const ApiClient::ParameterMap& form,
                                   const std::shared_ptr<IHttpBody>& body, const utility::string_t& contentType,
                                   const ApiClient::ParameterMap& query = {}, const ApiClient::FileMap& files = {})
    {
        client.callApi(T("/api/x"), T("POST"), query, body, headers, form, files, contentType).get();
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? testutil::RecordedRequest() : requests.back();
    }

    ScriptedServer server;
    std::shared_ptr<ApiConfiguration> configuration = std::make_shared<ApiConfiguration>();
    ApiClient client{configuration};
};

} // namespace

TEST_F(CallApi, callApi_invalidParameterCombinations_throw400BeforeSending)
{
    const auto body = std::make_shared<JsonBody>(web::json::value::object());
    const ApiClient::ParameterMap form{{T("f"), T("1")}};
    const ApiClient::FileMap files{{T("file"), ModelBase::toHttpContent(T("file"), T("x"))}};
    struct Row
    {
        std::shared_ptr<IHttpBody> body;
        ApiClient::ParameterMap form;
        ApiClient::FileMap files;
        const char* contentType;
        const char* message;
    };
    const Row rows[] = {
        {body, form, {}, "application/json", "Cannot have body and form params"},
        {body, {}, files, "multipart/form-data", "Cannot have body and file params"},
        {body, form, files, "multipart/form-data", "Cannot have body and form params"},
        {nullptr,
         {},
         files,
         "multipart/form-data; boundary=b",
         "Operations with file parameters must be called with multipart/form-data"},
        {nullptr,
         {},
         files,
         "Multipart/form-data",
         "Operations with file parameters must be called with multipart/form-data"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.message);
        try
        {
            client.callApi(T("/p"), T("POST"), {}, row.body, {}, row.form, row.files, T(row.contentType));
            ADD_FAILURE() << "no exception";
        }
        catch (const ApiException& e)
        {
            EXPECT_EQ(e.error_code().value(), 400);
            EXPECT_STREQ(e.what(), row.message);
            EXPECT_EQ(e.getContent(), nullptr);
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CallApi, callApi_unusableBaseUrl_throwsStandardErrorBeforeSending)
{
    for (const char* base : {"not a url", "ftp://127.0.0.1/", ""})
    {
        SCOPED_TRACE(base);
        configuration->setBaseUrl(T(base));
        EXPECT_THROW(client.callApi(T("/p"), T("GET"), {}, nullptr, {}, {}, {}, T("application/json")), std::exception);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CallApi, callApi_bodyCases_sendTheRightBytesAndContentType)
{
    struct Row
    {
        const char* what;
        ApiClient::ParameterMap form;
        std::shared_ptr<IHttpBody> body;
        const char* contentType;
        const char* expectedBody;
        const char* expectedType; // empty: no Content-Type header
    };
    web::json::value json = web::json::value::object();
    json[T("data")] = web::json::value::string(T("x"));
    const Row rows[] = {
        {"body keeps caller's type",
         {},
         std::make_shared<JsonBody>(json),
         "application/xml",
         R"({"data":"x"})",
         "application/xml"},
        {"json form",
         {{T("b"), T("2")}, {T("a"), T("1 &")}},
         nullptr,
         "application/json",
         R"({"a":"1 &","b":"2"})",
         "application/json"},
        {"json without form has no body", {}, nullptr, "application/json", "", ""},
        {"url-encoded form",
         {{T("b"), T("x y")}, {T("a"), T("1&2=3")}},
         nullptr,
         "text/plain",
         "a=1%262%3D3&b=x%20y",
         "application/x-www-form-urlencoded; charset=utf-8"},
        {"no form no body", {}, nullptr, "text/plain", "", ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        ScriptedServer fresh;
        configuration->setBaseUrl(T(fresh.url()));
        client.callApi(T("/p"), T("POST"), {}, row.body, {}, row.form, {}, T(row.contentType)).get();
        const auto requests = fresh.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, row.expectedBody);
        EXPECT_EQ(requests[0].header("Content-Type"), row.expectedType);
        EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(std::string(row.expectedBody).size()));
    }
}

TEST_F(CallApi, callApi_fileParameters_sendMultipartWithFormPartsFirst)
{
    auto file = ModelBase::toHttpContent(T("ignored"), T("file-bytes"), T("application/octet-stream"));
    file->setFileName(T("sig.bin"));
    const auto request = send({}, {{T("field"), T("v")}}, nullptr, T("multipart/form-data"), {}, {{T("upload"), file}});

    const std::string type = request.header("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    const std::string b = type.substr(prefix.size());
    EXPECT_EQ(request.body, "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nv" + "\r\n--" +
                                b +
                                "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"sig.bin\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\nfile-bytes" +
                                "\r\n--" + b + "--\r\n");
}

TEST_F(CallApi, callApi_headers_mergeCaseInsensitivelyAndKeepCallerChoices)
{
    const auto body = std::make_shared<JsonBody>(web::json::value::object());
    const auto request = send({{T("User-Agent"), T("Mine/2")},
                               {T("Content-Type"), T("application/vnd.k+json")},
                               {T("X-Twice"), T("a")},
                               {T("x-twice"), T("b")}},
                              {}, body, T("application/json"));
    EXPECT_EQ(request.header("User-Agent"), "Mine/2");
    EXPECT_EQ(request.header("Content-Type"), "application/vnd.k+json");
    EXPECT_EQ(request.header("X-Twice"), "a, b");
}

TEST_F(CallApi, callApi_pathAndQuery_resolveUnderTheBasePathEncoded)
{
    configuration->setBaseUrl(T(server.url() + "/prefix/v2"));
    const auto request =
        send({}, {}, nullptr, T("application/json"), {{T("version"), T("1.4 & 2")}, {T("appId"), T("signer")}});
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/prefix/v2/api/x");
    EXPECT_EQ(request.query, "appId=signer&version=1.4%20%26%202");
    EXPECT_EQ(request.header("User-Agent"), "Test Agent/1");
    EXPECT_EQ(request.body, "");
}

// What the caller of an operation catches when the service refuses it: the
// status as the code through either exception type (the helper tells an
// answered refusal from a broken connection by the type it catches), and the
// reason phrase as UTF-8 in the text it shows.
TEST(ApiExceptionSeenByTheCaller, refusedOperation_statusThroughEitherTypeAndUtf8Reason)
{
    ScriptedServer server;
    ScriptedAnswer answer = ScriptedAnswer::json("{}", 418);
    answer.reason = "t\xC3\xA4";
    server.script(answer);
    auto configuration = std::make_shared<ApiConfiguration>();
    configuration->setBaseUrl(T(server.url()));
    UpdateControllerApi updates{std::make_shared<ApiClient>(configuration)};
    try
    {
        updates.updateUrl(T("signer"), T("1.4.1")).get();
        ADD_FAILURE() << "no exception";
    }
    catch (const web::http::http_exception& e)
    {
        EXPECT_EQ(e.error_code().value(), 418);
        EXPECT_STREQ(e.what(), "error calling updateUrl: t\xC3\xA4");
        const auto* refused = dynamic_cast<const ApiException*>(&e);
        ASSERT_NE(refused, nullptr) << "a refusal caught as a broken connection";
        EXPECT_EQ(refused->error_code().value(), 418);
    }
    EXPECT_EQ(server.requests().size(), 1u);
}
