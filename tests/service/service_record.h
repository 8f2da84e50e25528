#pragma once

// What the reference signing service recorded, read from its own record
// (GET /_status), never from a line it printed. A request is recorded as it
// arrives; its status stays null until the service has answered it.

#include <string>
#include <vector>

namespace testutil {

// "METHOD last-path-segment" of every request, in the order recorded
// ("GET update", "POST accept", "GET ready-for-signing", ...).
std::vector<std::string> recordedRequests(const std::string& baseUrl);

// How many times "METHOD last-path-segment" was recorded.
int recordedCount(const std::string& baseUrl, const std::string& request);

// True once the service has answered (or dropped) the last request it recorded.
bool lastRequestAnswered(const std::string& baseUrl);

// The connections the service has not closed yet, besides the one asking.
// A client that has gone leaves its connection open until the service has
// recorded and answered what it sent: at 0 the record holds every request
// that reached the service.
int openConnections(const std::string& baseUrl);

} // namespace testutil
