#pragma once

#include <ostream>

namespace orchestrator::model {

// Anything callApi can send as a request body: it writes its own bytes.
class IHttpBody
{
public:
    virtual ~IHttpBody() = default;
    virtual void writeTo(std::ostream& stream) = 0;
};

} // namespace orchestrator::model
