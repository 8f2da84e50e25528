/*
 * Carries an id, a name and a session id between memory, JSON and multipart parts. The three
 * fields are independent: each has its own flag, raised by its setter or by input that contains
 * it, and unset fields are left out of the output. A key must be spelled the same in all four
 * conversion methods, or a value written by one is not found by its counterpart.
 */
#include "orchestrator/model/SessionReadyForSigningResource.h"

namespace orchestrator::model {

void SessionReadyForSigningResource::validate() {}

web::json::value SessionReadyForSigningResource::toJson() const
{
    web::json::value json = web::json::value::object();
    // With only an id of 7 set, the result is {"id":7}.
    writeMember(json, _XPLATSTR("id"), m_id, m_idIsSet);
    writeMember(json, _XPLATSTR("name"), m_name, m_nameIsSet);
    writeMember(json, _XPLATSTR("sessionId"), m_sessionId, m_sessionIdIsSet);
    return json;
}

bool SessionReadyForSigningResource::fromJson(const web::json::value& json)
{
    bool ok = true;
    // The &= operator does not short-circuit, so a bad field does not stop the later ones from
    // being read. An id given as the string "7" is stored as 0 with its flag raised and makes the
    // result false, while the name and session id are still taken over.
    ok &= readMember(json, _XPLATSTR("id"), m_id, m_idIsSet);
    ok &= readMember(json, _XPLATSTR("name"), m_name, m_nameIsSet);
    ok &= readMember(json, _XPLATSTR("sessionId"), m_sessionId, m_sessionIdIsSet);
    return ok;
}

void SessionReadyForSigningResource::toMultipart(std::shared_ptr<MultipartFormData> multipart,
                                                 const utility::string_t& namePrefix) const
{
    // The prefix "session" gives "session.id", "session.name" and "session.sessionId";
    // fromMultipart needs the same prefix to find them.
    const utility::string_t prefix = partPrefix(namePrefix);
    writePart(*multipart, prefix + _XPLATSTR("id"), m_id, m_idIsSet);
    writePart(*multipart, prefix + _XPLATSTR("name"), m_name, m_nameIsSet);
    writePart(*multipart, prefix + _XPLATSTR("sessionId"), m_sessionId, m_sessionIdIsSet);
}

bool SessionReadyForSigningResource::fromMultipart(std::shared_ptr<MultipartFormData> multipart,
                                                   const utility::string_t& namePrefix)
{
    const utility::string_t prefix = partPrefix(namePrefix);
    bool ok = true;
    // Parts that are absent leave their fields and flags alone and do not count as errors.
    ok &= readPart(*multipart, prefix + _XPLATSTR("id"), m_id, m_idIsSet);
    ok &= readPart(*multipart, prefix + _XPLATSTR("name"), m_name, m_nameIsSet);
    ok &= readPart(*multipart, prefix + _XPLATSTR("sessionId"), m_sessionId, m_sessionIdIsSet);
    return ok;
}

int64_t SessionReadyForSigningResource::getId() const
{
    return m_id;
}

void SessionReadyForSigningResource::setId(int64_t value)
{
    m_id = value;
    // The flag, not the value, marks the id as given, so an id of 0 is written too.
    m_idIsSet = true;
}

bool SessionReadyForSigningResource::idIsSet() const
{
    return m_idIsSet;
}

utility::string_t SessionReadyForSigningResource::getName() const
{
    return m_name;
}

void SessionReadyForSigningResource::setName(const utility::string_t& value)
{
    m_name = value;
    m_nameIsSet = true;
}

bool SessionReadyForSigningResource::nameIsSet() const
{
    return m_nameIsSet;
}

utility::string_t SessionReadyForSigningResource::getSessionId() const
{
    return m_sessionId;
}

void SessionReadyForSigningResource::setSessionId(const utility::string_t& value)
{
    m_sessionId = value;
    // Setting an empty string still counts as setting: the key is then written with an empty
    // value.
    m_sessionIdIsSet = true;
}

bool SessionReadyForSigningResource::sessionIdIsSet() const
{
    return m_sessionIdIsSet;
}

} // namespace orchestrator::model
