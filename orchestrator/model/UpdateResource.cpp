/*
 * Converts the update answer between its two members and either JSON or multipart form data. Each
 * member travels with its IsSet flag: the setters raise it, the read helpers take it by name along
 * with the value, and the write helpers get both. The member names in the reading and writing
 * methods have to stay the same, or an object would not survive the round trip.
 */
#include "orchestrator/model/UpdateResource.h"

namespace orchestrator::model {

void UpdateResource::validate() {}

web::json::value UpdateResource::toJson() const
{
    web::json::value json = web::json::value::object();
    writeMember(json, _XPLATSTR("required"), m_required, m_requiredIsSet);
    writeMember(json, _XPLATSTR("url"), m_url, m_urlIsSet);
    return json;
}

bool UpdateResource::fromJson(const web::json::value& json)
{
    bool ok = true;
    // The &= does not short-circuit, so url is still read when required could not be, and ok ends
    // false if either failed.
    ok &= readMember(json, _XPLATSTR("required"), m_required, m_requiredIsSet);
    ok &= readMember(json, _XPLATSTR("url"), m_url, m_urlIsSet);
    return ok;
}

void UpdateResource::toMultipart(std::shared_ptr<MultipartFormData> multipart,
                                 const utility::string_t& namePrefix) const
{
    const utility::string_t prefix = partPrefix(namePrefix);
    writePart(*multipart, prefix + _XPLATSTR("required"), m_required, m_requiredIsSet);
    writePart(*multipart, prefix + _XPLATSTR("url"), m_url, m_urlIsSet);
}

bool UpdateResource::fromMultipart(std::shared_ptr<MultipartFormData> multipart, const utility::string_t& namePrefix)
{
    // The prefix is built exactly as in toMultipart, so both directions look for the same part
    // names.
    const utility::string_t prefix = partPrefix(namePrefix);
    bool ok = true;
    ok &= readPart(*multipart, prefix + _XPLATSTR("required"), m_required, m_requiredIsSet);
    ok &= readPart(*multipart, prefix + _XPLATSTR("url"), m_url, m_urlIsSet);
    return ok;
}

bool UpdateResource::getRequired() const
{
    return m_required;
}

void UpdateResource::setRequired(bool value)
{
    m_required = value;
    // Raised for false as well, so setRequired(false) counts as given.
    m_requiredIsSet = true;
}

bool UpdateResource::requiredIsSet() const
{
    return m_requiredIsSet;
}

utility::string_t UpdateResource::getUrl() const
{
    return m_url;
}

void UpdateResource::setUrl(const utility::string_t& value)
{
    m_url = value;
    m_urlIsSet = true;
}

bool UpdateResource::urlIsSet() const
{
    return m_urlIsSet;
}

} // namespace orchestrator::model
