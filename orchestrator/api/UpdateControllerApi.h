#pragma once

#include "orchestrator/api/ApiClient.h"
#include "orchestrator/model/UpdateResource.h"

#include <memory>

namespace orchestrator::api {

// The update resource: asks whether a newer version of the application must
// be used, and where to get it.
class UpdateControllerApi
{
public:
    explicit UpdateControllerApi(std::shared_ptr<const ApiClient> apiClient);
    virtual ~UpdateControllerApi() = default;

    pplx::task<std::shared_ptr<model::UpdateResource>> updateUrl(utility::string_t appId,
                                                                 utility::string_t version) const;

private:
    std::shared_ptr<const ApiClient> m_apiClient;
};

} // namespace orchestrator::api
