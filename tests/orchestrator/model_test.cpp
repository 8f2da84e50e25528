#include "orchestrator/model/BinaryResource.h"
#include "orchestrator/model/SessionReadyForSigningResource.h"
#include "orchestrator/model/UpdateResource.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace orchestrator::model;
using web::json::value;

namespace {

value parse(const char* text)
{
    return value::parse(utility::conversions::to_string_t(std::string(text)));
}

std::string serialize(const ModelBase& model)
{
    return utility::conversions::to_utf8string(model.toJson().serialize());
}

} // namespace

TEST(ResourceModels, toJson_freshModels_giveEmptyObjects)
{
    EXPECT_EQ(serialize(BinaryResource()), "{}");
    EXPECT_EQ(serialize(UpdateResource()), "{}");
    EXPECT_EQ(serialize(SessionReadyForSigningResource()), "{}");
    EXPECT_FALSE(BinaryResource().isSet());
}

TEST(ResourceModels, toJson_setFields_writtenInFieldOrderEvenWhenEmpty)
{
    BinaryResource binary;
    binary.setData(_XPLATSTR(""));
    EXPECT_EQ(serialize(binary), R"({"data":""})");

    UpdateResource update;
    update.setUrl(_XPLATSTR("https://x.example/s"));
    EXPECT_EQ(serialize(update), R"({"url":"https://x.example/s"})");
    update.setRequired(true);
    EXPECT_EQ(serialize(update), R"({"required":true,"url":"https://x.example/s"})");

    SessionReadyForSigningResource ready;
    ready.setId(-5);
    ready.setSessionId(_XPLATSTR("s"));
    EXPECT_EQ(serialize(ready), R"({"id":-5,"sessionId":"s"})");
}

// Each row: JSON in, fromJson's verdict, and the model as read back out.
TEST(ResourceModels, fromJson_memberKinds_followTheFieldRules)
{
    struct Row
    {
        const char* input;
        bool result;
        const char* binaryOut; // BinaryResource read back
    };
    const Row rows[] = {
        {R"({"data":"aGk="})", true, R"({"data":"aGk="})"},
        {R"({"data":null})", true, "{}"},
        {R"({"data":12})", false, R"({"data":""})"},
        {R"({"Data":"x"})", true, "{}"},
        {R"({"data":"x","other":1})", true, R"({"data":"x"})"},
        {R"(["data"])", true, "{}"},
        {R"("data")", true, "{}"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.input);
        BinaryResource model;
        EXPECT_EQ(model.fromJson(parse(row.input)), row.result);
        EXPECT_EQ(serialize(model), row.binaryOut);
    }
}

TEST(ResourceModels, fromJson_typedFields_convertOrFallBackWithFlagRaised)
{
    struct Row
    {
        const char* input;
        bool result;
        int64_t id;
        bool idSet;
        bool required;
        bool requiredSet;
    };
    const Row rows[] = {
        {R"({"id":7,"required":true})", true, 7, true, true, true},
        {R"({"id":7.9})", true, 7, true, false, false},
        {R"({"id":-7.9})", true, -7, true, false, false},
        {R"({"id":"7"})", false, 0, true, false, false},
        {R"({"required":"true"})", false, 0, false, false, true},
        {R"({"id":1e300})", true, INT64_MAX, true, false, false},
        {R"({"id":null,"required":null})", true, 0, false, false, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.input);
        SessionReadyForSigningResource ready;
        UpdateResource update;
        const bool readyResult = ready.fromJson(parse(row.input));
        const bool updateResult = update.fromJson(parse(row.input));
        EXPECT_EQ(readyResult && updateResult, row.result);
        EXPECT_EQ(ready.getId(), row.id);
        EXPECT_EQ(ready.idIsSet(), row.idSet);
        EXPECT_EQ(update.getRequired(), row.required);
        EXPECT_EQ(update.requiredIsSet(), row.requiredSet);
    }
}

TEST(ResourceModels, fromJson_absentOrNullMember_keepsEarlierValue)
{
    UpdateResource update;
    update.setUrl(_XPLATSTR("kept"));
    EXPECT_TRUE(update.fromJson(parse(R"({"url":null})")));
    EXPECT_EQ(update.getUrl(), _XPLATSTR("kept"));
    EXPECT_TRUE(update.fromJson(parse(R"({"url":42})")) == false);
    EXPECT_EQ(update.getUrl(), _XPLATSTR(""));
    EXPECT_TRUE(update.urlIsSet());
}

TEST(ResourceModels, toMultipart_prefixForms_nameThePartWithOneDot)
{
    const std::pair<const char*, const char*> rows[] = {
        {"signature", "signature.data"}, {"signature.", "signature.data"}, {"", "data"}};
    for (const auto& [prefix, expected] : rows)
    {
        SCOPED_TRACE(prefix);
        BinaryResource model;
        model.setData(_XPLATSTR("abc"));
        auto multipart = std::make_shared<MultipartFormData>();
        model.toMultipart(multipart, utility::conversions::to_string_t(std::string(prefix)));
        ASSERT_TRUE(multipart->hasContent(utility::conversions::to_string_t(std::string(expected))));
        utility::string_t text;
        EXPECT_TRUE(ModelBase::fromHttpContent(
            multipart->getContent(utility::conversions::to_string_t(std::string(expected))), text));
        EXPECT_EQ(text, _XPLATSTR("abc"));
    }
}

TEST(ResourceModels, multipart_roundTrip_keepsEveryTypedField)
{
    SessionReadyForSigningResource source;
    source.setId(-42);
    source.setName(_XPLATSTR("n\xC3\xA4me"));
    UpdateResource update;
    update.setRequired(true);
    auto multipart = std::make_shared<MultipartFormData>();
    source.toMultipart(multipart, _XPLATSTR("r"));
    update.toMultipart(multipart, _XPLATSTR("u"));

    SessionReadyForSigningResource target;
    UpdateResource updateTarget;
    EXPECT_TRUE(target.fromMultipart(multipart, _XPLATSTR("r")));
    EXPECT_TRUE(updateTarget.fromMultipart(multipart, _XPLATSTR("u")));
    EXPECT_EQ(target.getId(), -42);
    EXPECT_EQ(target.getName(), _XPLATSTR("n\xC3\xA4me"));
    EXPECT_FALSE(target.sessionIdIsSet());
    EXPECT_TRUE(updateTarget.getRequired());
    EXPECT_FALSE(updateTarget.urlIsSet());
}

TEST(ModelBaseHelpers, fromString_malformedText_returnsTrueWithEmptyValue)
{
    int64_t number = 99;
    EXPECT_TRUE(ModelBase::fromString(_XPLATSTR("abc"), number));
    EXPECT_EQ(number, 0);
    bool flag = false;
    EXPECT_TRUE(ModelBase::fromString(_XPLATSTR("1"), flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(ModelBase::fromString(_XPLATSTR("true"), flag));
    EXPECT_FALSE(flag);
}

TEST(ModelBaseHelpers, toHttpContent_values_giveFormDataPartsWithTextData)
{
    const auto check = [](const std::shared_ptr<HttpContent>& part, const char* data) {
        EXPECT_EQ(part->getName(), _XPLATSTR("n"));
        EXPECT_EQ(part->getContentDisposition(), _XPLATSTR("form-data"));
        EXPECT_EQ(part->getContentType(), _XPLATSTR("text/plain"));
        EXPECT_EQ(part->getFileName(), _XPLATSTR(""));
        std::ostringstream out;
        part->writeTo(out);
        EXPECT_EQ(out.str(), data);
    };
    check(ModelBase::toHttpContent(_XPLATSTR("n"), int64_t{-12}, _XPLATSTR("text/plain")), "-12");
    check(ModelBase::toHttpContent(_XPLATSTR("n"), true, _XPLATSTR("text/plain")), "1");
    check(ModelBase::toHttpContent(_XPLATSTR("n"), false, _XPLATSTR("text/plain")), "0");
    check(ModelBase::toHttpContent(_XPLATSTR("n"), utility::string_t(_XPLATSTR("t")), _XPLATSTR("text/plain")), "t");
}

TEST(ModelBaseHelpers, toHttpContent_copy_sharesTheSourceStreamAndRenames)
{
    auto source = ModelBase::toHttpContent(_XPLATSTR("a"), int64_t{5}, _XPLATSTR("x/y"));
    source->setFileName(_XPLATSTR("f.bin"));
    const auto copy = ModelBase::toHttpContent(_XPLATSTR("b"), source);
    EXPECT_EQ(copy->getName(), _XPLATSTR("b"));
    EXPECT_EQ(copy->getFileName(), _XPLATSTR("f.bin"));
    EXPECT_EQ(copy->getContentType(), _XPLATSTR("x/y"));
    EXPECT_EQ(copy->getData(), source->getData());

    const auto empty = ModelBase::toHttpContent(_XPLATSTR("b"), std::shared_ptr<HttpContent>());
    EXPECT_EQ(empty->getName(), _XPLATSTR(""));
    EXPECT_EQ(empty->getData(), nullptr);
}

TEST(ModelBaseHelpers, fromHttpContent_absentPart_returnsFalseAndLeavesOutput)
{
    utility::string_t text = _XPLATSTR("kept");
    int64_t number = 3;
    EXPECT_FALSE(ModelBase::fromHttpContent(nullptr, text));
    EXPECT_FALSE(ModelBase::fromHttpContent(nullptr, number));
    EXPECT_EQ(text, _XPLATSTR("kept"));
    EXPECT_EQ(number, 3);
}
