#pragma once

// What the reference signing service recorded, read from its own record
// (GET /_status), never from a line it printed: it prints a request's line
// before it records the request.

#include <string>
#include <vector>

// "METHOD last-path-segment" of every request, in the order recorded
// ("GET update", "POST accept", "GET ready-for-signing", ...).
std::vector<std::string> recordedRequests(const std::string& baseUrl);

// How many times "METHOD last-path-segment" was recorded.
int recordedCount(const std::string& baseUrl, const std::string& request);
