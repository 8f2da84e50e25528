/*
 * Serialises the held JSON value anew on each write and sends it as UTF-8, whatever the platform's
 * string type.
 */
#include "orchestrator/model/JsonBody.h"

namespace orchestrator::model {

JsonBody::JsonBody(const web::json::value& json) : m_json(json) {}

void JsonBody::writeTo(std::ostream& target)
{
    const std::string text = utility::conversions::to_utf8string(m_json.serialize());
    target.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace orchestrator::model
