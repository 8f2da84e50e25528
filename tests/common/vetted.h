#pragma once

// Addresses for the service helper in tests: it takes only what the origin
// rule has vetted, so tests get theirs from the rule too.

#include "api/trustedorigins.h"

#include <stdexcept>
#include <string>

namespace testutil {

// A loopback address (every test service listens on one), vetted as a sign
// command's address is.
inline VettedAddress Vetted(const std::string& url)
{
    auto vetted = trustedorigins::Vetting::CommandAddress(url, {});
    if (!vetted)
        throw std::invalid_argument("the origin rule refuses " + url);
    return *vetted;
}

// The tests' seam into the origin rule: the product reads the server address
// only from its own store, a test names it here.
struct StoredAddressSeam
{
    static VettedAddress Make(const std::string& text) { return VettedAddress(text); }
};

// The server address as the configuration store would hold it: the user's
// own choice, taken as it stands (even when it is no address at all).
inline VettedAddress Stored(const std::string& text)
{
    return StoredAddressSeam::Make(text);
}

} // namespace testutil
