/*
 * Carries one optional string between memory, JSON and multipart parts, under the key "data" in
 * both formats. The flag beside the string decides whether it is written at all; the setter raises
 * it, and so does input that contains the field.
 */
#include "orchestrator/model/BinaryResource.h"

namespace orchestrator::model {

void BinaryResource::validate() {}

web::json::value BinaryResource::toJson() const
{
    web::json::value json = web::json::value::object();
    // An unset field gives {}, while a field set to the empty string gives {"data":""}.
    writeMember(json, _XPLATSTR("data"), m_data, m_dataIsSet);
    return json;
}

bool BinaryResource::fromJson(const web::json::value& json)
{
    bool ok = true;
    ok &= readMember(json, _XPLATSTR("data"), m_data, m_dataIsSet);
    return ok;
}

void BinaryResource::toMultipart(std::shared_ptr<MultipartFormData> multipart,
                                 const utility::string_t& namePrefix) const
{
    // With the prefix "doc" the part is named "doc.data"; with an empty prefix it is plain "data".
    const utility::string_t prefix = partPrefix(namePrefix);
    writePart(*multipart, prefix + _XPLATSTR("data"), m_data, m_dataIsSet);
}

bool BinaryResource::fromMultipart(std::shared_ptr<MultipartFormData> multipart, const utility::string_t& namePrefix)
{
    const utility::string_t prefix = partPrefix(namePrefix);
    bool ok = true;
    ok &= readPart(*multipart, prefix + _XPLATSTR("data"), m_data, m_dataIsSet);
    return ok;
}

utility::string_t BinaryResource::getData() const
{
    return m_data;
}

void BinaryResource::setData(const utility::string_t& value)
{
    m_data = value;
    m_dataIsSet = true;
}

bool BinaryResource::dataIsSet() const
{
    return m_dataIsSet;
}

} // namespace orchestrator::model
