/*
 * Declares a model of an id, a name and a session id, with conversions to and from JSON and
 * multipart form data. Each value has a flag beside it, so that absence need not be read out of a
 * zero or an empty string.
 */
#pragma once

#include "orchestrator/model/ModelBase.h"

#include <cstdint>

namespace orchestrator::model {

// The ready-for-signing answer; only its arrival matters to the workflow.
class SessionReadyForSigningResource : public ModelBase
{
public:
    SessionReadyForSigningResource() = default;
    ~SessionReadyForSigningResource() override = default;

    void validate() override;

    web::json::value toJson() const override;
    bool fromJson(const web::json::value& json) override;

    void toMultipart(std::shared_ptr<MultipartFormData> multipart, const utility::string_t& namePrefix) const override;
    bool fromMultipart(std::shared_ptr<MultipartFormData> multipart, const utility::string_t& namePrefix) override;

    int64_t getId() const;
    void setId(int64_t value);
    bool idIsSet() const;
    utility::string_t getName() const;
    void setName(const utility::string_t& value);
    bool nameIsSet() const;
    utility::string_t getSessionId() const;
    void setSessionId(const utility::string_t& value);
    bool sessionIdIsSet() const;

private:
    // A fresh object holds 0 here with m_idIsSet false; the flag is what sets this 0 apart from an
    // id that was given.
    int64_t m_id = 0;
    bool m_idIsSet = false;
    utility::string_t m_name;
    bool m_nameIsSet = false;
    utility::string_t m_sessionId;
    bool m_sessionIdIsSet = false;
};

} // namespace orchestrator::model
