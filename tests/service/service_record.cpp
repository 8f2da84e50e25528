/*
 * Answers questions about the service's traffic from its status JSON, fetched anew on each call,
 * so two calls may see different states. Counting builds on the list of methods and last path
 * segments; the other queries read the JSON directly.
 */
#include "tests/service/service_record.h"

#include "tests/service/http_call.h"

#include <algorithm>

namespace testutil {

namespace conv = utility::conversions;

std::vector<std::string> recordedRequests(const std::string& baseUrl)
{
    std::vector<std::string> order;
    const web::json::value status = serviceStatus(baseUrl);
    for (const auto& request : status.at(_XPLATSTR("requests")).as_array())
    {
        const std::string path = conv::to_utf8string(request.at(_XPLATSTR("path")).as_string());
        // A path ending in "/update" gives "GET update". Without a slash, npos + 1 wraps to 0 and
        // the whole path is kept.
        order.push_back(conv::to_utf8string(request.at(_XPLATSTR("method")).as_string()) + " " +
                        path.substr(path.rfind('/') + 1));
    }
    return order;
}

int recordedCount(const std::string& baseUrl, const std::string& request)
{
    const std::vector<std::string> all = recordedRequests(baseUrl);
    return static_cast<int>(std::count(all.begin(), all.end(), request));
}

bool lastRequestAnswered(const std::string& baseUrl)
{
    const web::json::value status = serviceStatus(baseUrl);
    const auto& requests = status.at(_XPLATSTR("requests")).as_array();
    // The size comes first because at throws on an empty array; no requests gives false.
    return requests.size() > 0 && !requests.at(requests.size() - 1).at(_XPLATSTR("status")).is_null();
}

int openConnections(const std::string& baseUrl)
{
    return serviceStatus(baseUrl).at(_XPLATSTR("openConnections")).as_integer();
}

} // namespace testutil
