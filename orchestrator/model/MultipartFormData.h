#pragma once

#include "orchestrator/model/HttpContent.h"
#include "orchestrator/model/IHttpBody.h"

#include <map>
#include <memory>
#include <vector>

namespace orchestrator::model {

// A multipart/form-data body. The boundary is drawn once, at construction,
// from a random version-4 UUID; parts are written in the order added.
class MultipartFormData : public IHttpBody
{
public:
    MultipartFormData();
    ~MultipartFormData() override = default;

    void writeTo(std::ostream& target) override;

    // Appends the part; the last part added under a name is the one found by it.
    virtual void add(std::shared_ptr<HttpContent> content);
    virtual utility::string_t getBoundary();
    virtual std::shared_ptr<HttpContent> getContent(const utility::string_t& name) const;
    virtual bool hasContent(const utility::string_t& name) const;

private:
    std::vector<std::shared_ptr<HttpContent>> m_contents;
    utility::string_t m_boundary;
    std::map<utility::string_t, std::shared_ptr<HttpContent>> m_contentLookup;
};

} // namespace orchestrator::model
