#pragma once

#include "orchestrator/model/IHttpBody.h"

#include <cpprest/json.h>

namespace orchestrator::model {

// One JSON value, written as compact UTF-8 text.
class JsonBody : public IHttpBody
{
public:
    explicit JsonBody(const web::json::value& json);
    ~JsonBody() override = default;

    void writeTo(std::ostream& target) override;

private:
    web::json::value m_json;
};

} // namespace orchestrator::model
