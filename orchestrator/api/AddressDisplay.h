#pragma once

#include <string>

namespace orchestrator::api {

// What the user, the log and the support report are shown of an address
// (the service's or a proxy's): its scheme, host and port as libcurl reads
// them, so that what is shown is where a request would go. User information
// becomes " (credentials removed)"; the path, the query and the fragment,
// which may carry tokens, are left out. An address that libcurl cannot read
// is shown as kUnreadableAddress, never as given.
std::string displayForm(const std::string& address);

inline constexpr const char* kUnreadableAddress = "(an address that cannot be read)";

} // namespace orchestrator::api
