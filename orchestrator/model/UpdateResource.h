/*
 * Declares the model for the update answer, a flag and a URL, each with its own IsSet marker. The
 * markers start false and no method here clears them singly, so a caller asks them before relying
 * on a value.
 */
#pragma once

#include "orchestrator/model/ModelBase.h"

#include <cstdint>

namespace orchestrator::model {

// The update check's answer: where a newer version can be downloaded, if anywhere.
class UpdateResource : public ModelBase
{
public:
    UpdateResource() = default;
    ~UpdateResource() override = default;

    void validate() override;

    web::json::value toJson() const override;
    bool fromJson(const web::json::value& json) override;

    void toMultipart(std::shared_ptr<MultipartFormData> multipart, const utility::string_t& namePrefix) const override;
    bool fromMultipart(std::shared_ptr<MultipartFormData> multipart, const utility::string_t& namePrefix) override;

    bool getRequired() const;
    void setRequired(bool value);
    bool requiredIsSet() const;
    utility::string_t getUrl() const;
    void setUrl(const utility::string_t& value);
    bool urlIsSet() const;

private:
    // False is also the value when nothing was received; requiredIsSet() tells the two apart.
    bool m_required = false;
    bool m_requiredIsSet = false;
    utility::string_t m_url;
    bool m_urlIsSet = false;
};

} // namespace orchestrator::model
