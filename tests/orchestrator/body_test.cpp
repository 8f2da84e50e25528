#include "orchestrator/model/JsonBody.h"
#include "orchestrator/model/ModelBase.h"
#include "orchestrator/model/MultipartFormData.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace orchestrator::model;

namespace {

std::string written(IHttpBody& body)
{
    std::ostringstream out;
    body.writeTo(out);
    return out.str();
}

std::shared_ptr<HttpContent> part(const char* disposition, const char* name, const char* fileName,
                                  const char* contentType, const std::string& data)
{
    auto content = std::make_shared<HttpContent>();
    content->setContentDisposition(utility::conversions::to_string_t(std::string(disposition)));
    content->setName(utility::conversions::to_string_t(std::string(name)));
    content->setFileName(utility::conversions::to_string_t(std::string(fileName)));
    content->setContentType(utility::conversions::to_string_t(std::string(contentType)));
    content->setData(std::make_shared<std::stringstream>(data));
    return content;
}

} // namespace

TEST(MultipartFormData, boundary_isAFreshVersion4UuidText)
{
    MultipartFormData first;
    MultipartFormData second;
    const std::string boundary = utility::conversions::to_utf8string(first.getBoundary());
    EXPECT_NE(first.getBoundary(), second.getBoundary());
    // 8-4-4-4-12 lowercase hex digits, version 4, variant 10xx.
    ASSERT_EQ(boundary.size(), 36u);
    for (size_t i = 0; i < boundary.size(); ++i)
    {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(boundary[i], '-') << boundary;
        else
            EXPECT_NE(std::string("0123456789abcdef").find(boundary[i]), std::string::npos) << boundary;
    }
    EXPECT_EQ(boundary[14], '4') << boundary;
    EXPECT_NE(std::string("89ab").find(boundary[19]), std::string::npos) << boundary;
}

TEST(MultipartFormData, writeTo_noParts_isTheClosingLineOnly)
{
    MultipartFormData body;
    const std::string b = utility::conversions::to_utf8string(body.getBoundary());
    EXPECT_EQ(written(body), "\r\n--" + b + "--\r\n");
}

TEST(MultipartFormData, writeTo_parts_byteForByteAndRepeatable)
{
    MultipartFormData body;
    const std::string b = utility::conversions::to_utf8string(body.getBoundary());
    body.add(part("form-data", "N", "", "", "D"));
    body.add(part("attachment", "", "", "", ""));
    // Data that looks like a boundary or holds line ends goes out unchanged.
    body.add(part("form-data", "N", "a \"b\".bin", "application/octet-stream", "x\r\n--" + b + "\r\n"));

    const std::string expected = "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"N\"\r\n\r\nD" + "\r\n--" +
                                 b + "\r\nContent-Disposition: attachment\r\n\r\n" + "\r\n--" + b +
                                 "\r\nContent-Disposition: form-data; name=\"N\"; filename=\"a \"b\".bin\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\nx\r\n--" +
                                 b + "\r\n" + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(written(body), expected);
    EXPECT_EQ(written(body), expected);
}

TEST(MultipartFormData, lookup_equalNames_keepBothPartsAndFindTheLast)
{
    MultipartFormData body;
    const auto first = part("form-data", "same", "", "", "1");
    const auto second = part("form-data", "same", "", "", "2");
    body.add(first);
    body.add(second);
    EXPECT_EQ(body.getContent(_XPLATSTR("same")), second);
    EXPECT_TRUE(body.hasContent(_XPLATSTR("same")));
    EXPECT_EQ(body.getContent(_XPLATSTR("other")), nullptr);
    EXPECT_FALSE(body.hasContent(_XPLATSTR("other")));
    const std::string text = written(body);
    EXPECT_LT(text.find("\r\n\r\n1"), text.find("\r\n\r\n2"));
}

TEST(MultipartFormData, writeTo_partWithoutData_writesItsHeadersOnly)
{
    MultipartFormData body;
    auto content = std::make_shared<HttpContent>();
    content->setContentDisposition(_XPLATSTR("form-data"));
    body.add(content);
    const std::string b = utility::conversions::to_utf8string(body.getBoundary());
    EXPECT_EQ(written(body), "\r\n--" + b + "\r\nContent-Disposition: form-data\r\n\r\n\r\n--" + b + "--\r\n");
}

TEST(HttpContent, writeTo_readsFromTheStartEveryTime)
{
    const auto content = part("form-data", "n", "", "", "payload");
    std::ostringstream first;
    std::ostringstream second;
    content->writeTo(first);
    content->writeTo(second);
    EXPECT_EQ(first.str(), "payload");
    EXPECT_EQ(second.str(), "payload");
}

TEST(JsonBody, writeTo_compactUtf8WithoutNewline)
{
    web::json::value json = web::json::value::object();
    json[_XPLATSTR("data")] = web::json::value::string(_XPLATSTR("a\xC3\xA4 b"));
    json[_XPLATSTR("n")] = web::json::value::number(1);
    JsonBody body(json);
    EXPECT_EQ(written(body), "{\"data\":\"a\xC3\xA4 b\",\"n\":1}");
}
