// The service's JSON answers into the resource models and back.
#include "orchestrator/model/BinaryResource.h"
#include "orchestrator/model/SessionReadyForSigningResource.h"
#include "orchestrator/model/UpdateResource.h"

#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// A model read from an answer writes the same members back, and reading
// those again gives the same model.
template <typename Model>
void RoundTrip(const web::json::value& json)
{
    Model first;
    if (!first.fromJson(json))
        return;
    const web::json::value written = first.toJson();
    Model second;
    if (!second.fromJson(written) || second.toJson().serialize() != written.serialize())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As the client parses an answer: any std::exception is its step's
    // failure. (The error_code overload is no safer: cpprestsdk throws
    // std::range_error from it for a broken surrogate pair.)
    web::json::value json;
    try
    {
        json = web::json::value::parse(std::string(reinterpret_cast<const char*>(data), size));
    }
    catch (const std::exception&)
    {
        return 0;
    }
    RoundTrip<orchestrator::model::UpdateResource>(json);
    RoundTrip<orchestrator::model::SessionReadyForSigningResource>(json);
    RoundTrip<orchestrator::model::BinaryResource>(json);
    return 0;
}
