/*
 * Converts single values between C++ types, JSON and multipart parts for the resources built on
 * this base. JSON readers check the type first and store an empty, zero or false value on a
 * mismatch. On the multipart side values travel as UTF-8 text: the toHttpContent overloads build
 * parts through formPart, and the number and boolean readers first fetch the text through the
 * string reader.
 */
#include "orchestrator/model/ModelBase.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

namespace orchestrator::model {

namespace {

// Builds a form-data part that owns a fresh in-memory stream of the given bytes. The data must
// already be UTF-8, since it is stored unchanged.
std::shared_ptr<HttpContent> formPart(const utility::string_t& name, const std::string& utf8Data,
                                      const utility::string_t& contentType)
{
    auto content = std::make_shared<HttpContent>();
    content->setName(name);
    content->setContentDisposition(_XPLATSTR("form-data"));
    content->setContentType(contentType);
    content->setData(std::make_shared<std::stringstream>(utf8Data));
    return content;
}

// A floating-point number is truncated toward zero; one outside the range of
// a 64-bit integer is held at the nearest limit instead of overflowing.
int64_t truncatedToInt64(double value)
{
    constexpr double upper = 9223372036854775808.0; // 2^63, not representable in int64_t
    // NaN compares false with both limits below, so without this test it would reach the cast,
    // which is undefined for it.
    if (std::isnan(value))
        return 0;
    // The limit itself is excluded: 2^63 is one more than the largest int64_t.
    if (value >= upper)
        return std::numeric_limits<int64_t>::max();
    // The comparison is strict because -2^63 is exactly the smallest int64_t and can be cast as it
    // is.
    if (value < -upper)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

template <typename T>
bool extract(const utility::string_t& text, T& value)
{
    try
    {
        utility::istringstream_t stream(text);
        stream >> value;
        return true;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace

bool ModelBase::isSet() const
{
    return m_isSet;
}

web::json::value ModelBase::toJson(const utility::string_t& value)
{
    return web::json::value::string(value);
}
web::json::value ModelBase::toJson(int64_t value)
{
    return web::json::value::number(value);
}
web::json::value ModelBase::toJson(bool value)
{
    return web::json::value::boolean(value);
}

bool ModelBase::fromJson(const web::json::value& json, utility::string_t& value)
{
    // The output is overwritten in either case, so a caller does not keep an old string after a
    // mismatch.
    const bool isString = json.is_string();
    value = isString ? json.as_string() : utility::string_t();
    return isString;
}

bool ModelBase::fromJson(const web::json::value& json, int64_t& value)
{
    if (!json.is_number())
    {
        value = 0;
        return false;
    }
    const web::json::number& number = json.as_number();
    // Integers are tested before the conversion to double, which would lose digits above 2^53. An
    // unsigned number that does not fit is held at the maximum, so 9223372036854775808 becomes
    // 9223372036854775807; a fraction such as -2.9 becomes -2.
    if (number.is_int64())
        value = number.to_int64();
    else if (number.is_uint64())
        value = std::numeric_limits<int64_t>::max();
    else
        value = truncatedToInt64(number.to_double());
    return true;
}

bool ModelBase::fromJson(const web::json::value& json, bool& value)
{
    const bool isBoolean = json.is_boolean();
    value = isBoolean && json.as_bool();
    return isBoolean;
}

std::shared_ptr<HttpContent> ModelBase::toHttpContent(const utility::string_t& name, const utility::string_t& value,
                                                      const utility::string_t& contentType)
{
    return formPart(name, utility::conversions::to_utf8string(value), contentType);
}

std::shared_ptr<HttpContent> ModelBase::toHttpContent(const utility::string_t& name, int64_t value,
                                                      const utility::string_t& contentType)
{
    return formPart(name, std::to_string(value), contentType);
}

std::shared_ptr<HttpContent> ModelBase::toHttpContent(const utility::string_t& name, bool value,
                                                      const utility::string_t& contentType)
{
    // Digits are used instead of "true" and "false" because the stream extraction that reads a
    // boolean back expects 0 or 1 by default.
    return formPart(name, value ? "1" : "0", contentType);
}

// Makes a renamed part from an existing one: the headers are copied, but both parts then read the
// same stream and share its position.
std::shared_ptr<HttpContent> ModelBase::toHttpContent(const utility::string_t& name,
                                                      const std::shared_ptr<HttpContent>& value)
{
    auto content = std::make_shared<HttpContent>();
    // A null source gives a part without name, headers or data; the requested name is not applied
    // to it.
    if (!value)
        return content;
    content->setName(name);
    content->setContentDisposition(value->getContentDisposition());
    content->setContentType(value->getContentType());
    content->setData(value->getData());
    content->setFileName(value->getFileName());
    return content;
}

bool ModelBase::fromHttpContent(const std::shared_ptr<HttpContent>& part, utility::string_t& value)
{
    // A missing part leaves the output untouched, whereas a part without a stream counts as
    // present and yields an empty string.
    if (!part)
        return false;
    std::string bytes;
    if (auto data = part->getData())
    {
        // The stream may have been read before, for instance when the body was written, so it is
        // reset and rewound to get all its bytes.
        data->clear();
        data->seekg(0, std::ios_base::beg);
        bytes.assign(std::istreambuf_iterator<char>(*data), std::istreambuf_iterator<char>());
    }
    value = utility::conversions::to_string_t(bytes);
    return true;
}

bool ModelBase::fromHttpContent(const std::shared_ptr<HttpContent>& part, int64_t& value)
{
    utility::string_t text;
    if (!fromHttpContent(part, text))
        return false;
    return fromString(text, value);
}

bool ModelBase::fromHttpContent(const std::shared_ptr<HttpContent>& part, bool& value)
{
    utility::string_t text;
    if (!fromHttpContent(part, text))
        return false;
    return fromString(text, value);
}

bool ModelBase::fromString(const utility::string_t& text, int64_t& value)
{
    return extract(text, value);
}
bool ModelBase::fromString(const utility::string_t& text, bool& value)
{
    return extract(text, value);
}

utility::string_t ModelBase::partPrefix(const utility::string_t& namePrefix)
{
    utility::string_t prefix = namePrefix;
    // A separator that is already there is not doubled: "doc" and "doc." both give "doc.".
    if (!prefix.empty() && prefix.back() != _XPLATSTR('.'))
        prefix.push_back(_XPLATSTR('.'));
    return prefix;
}

} // namespace orchestrator::model
