/*
 * Declares a resource with a single optional string, which converts itself to and from JSON and
 * multipart parts through the helpers of ModelBase.
 */
#pragma once

#include "orchestrator/model/ModelBase.h"

#include <cstdint>

namespace orchestrator::model {

// One text payload: the document hash that arrives and the signature that is sent.
class BinaryResource : public ModelBase
{
public:
    BinaryResource() = default;
    ~BinaryResource() override = default;

    void validate() override;

    web::json::value toJson() const override;
    bool fromJson(const web::json::value& json) override;

    void toMultipart(std::shared_ptr<MultipartFormData> multipart, const utility::string_t& namePrefix) const override;
    bool fromMultipart(std::shared_ptr<MultipartFormData> multipart, const utility::string_t& namePrefix) override;

    utility::string_t getData() const;
    void setData(const utility::string_t& value);
    bool dataIsSet() const;

private:
    utility::string_t m_data;
    // Tells a string that was not given from one given as empty. No method of the class sets it
    // back to false.
    bool m_dataIsSet = false;
};

} // namespace orchestrator::model
