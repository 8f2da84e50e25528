#pragma once

// Addresses for the service helper in tests: it takes only what the origin
// rule has vetted, so tests get theirs from the rule too.

#include "api/trustedorigins.h"
#include "common/settings.h"

#include <wx/memconf.h>

#include <stdexcept>
#include <string>

namespace testsupport {

// A loopback address (every test service listens on one), vetted as a sign
// command's address is.
inline VettedAddress Vetted(const std::string& url)
{
    auto vetted = trustedorigins::Vetting::CommandAddress(url, {});
    if (!vetted)
        throw std::invalid_argument("the origin rule refuses " + url);
    return *vetted;
}

// The server address as a configuration store holds it: the user's own
// choice, taken as it stands (even when it is no address at all).
inline VettedAddress Stored(const std::string& text)
{
    wxMemoryConfig config;
    config.Write(settings::kServerUrlKey, wxString::FromUTF8(text));
    return trustedorigins::Vetting::StoredServerAddress(config);
}

} // namespace testsupport
