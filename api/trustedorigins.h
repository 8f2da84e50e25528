#pragma once

#include <wx/string.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trustedorigins {
class Vetting;
}
namespace testutil {
struct StoredAddressSeam;
}

// A signing-service address that the origin rule below has vetted. The
// service helper takes nothing else as the address of its requests, and only
// the rule (Vetting) can make one: no caller can hand the helper a string
// that nobody checked.
class VettedAddress
{
public:
    const std::string& text() const { return m_text; }

private:
    friend class trustedorigins::Vetting;
    // The tests' own way to an address "as a store holds it", defined in
    // tests/common/vetted.h and nowhere in the product.
    friend struct testutil::StoredAddressSeam;
    explicit VettedAddress(std::string text) : m_text(std::move(text)) {}

    std::string m_text;
};

// Which signing service a sign command may send us to. The API address of a
// sign command is named by whatever web page started us, and the service at
// that address receives the bearer token and serves the hash that the user
// signs with the PIN; so it is used only when its origin (scheme, host, port)
// is one that the user or the administrator chose, or a loopback host.
namespace trustedorigins {

// The machine-wide store's space-separated list of further trusted origins.
inline constexpr const char* kTrustedOriginsKey = "/Connection/TrustedOrigins";

// The addresses whose origins are trusted: the default API address, the
// default server address, the server address in the per-user store and in
// the machine-wide store, and each entry of the machine-wide store's list.
std::vector<std::string> KnownAddresses(const wxString& userFile, const wxString& machineWideFile);
// The same from the application's own configuration files.
std::vector<std::string> KnownAddresses();

// True when the address is http or https to a host written literally as
// "localhost", "127.x.y.z" or "[::1]" (no name resolution decides it), or
// when its origin equals the origin of one of the known addresses. Schemes
// and hosts compare without regard to case; a missing port is the scheme's
// default. An address that does not parse, or that writes user information
// before its host ("user:pass@"), is not trusted.
bool IsTrustedApiAddress(const std::string& address, const std::vector<std::string>& known);

// The Preferences prompt's rule for an address the user types: it starts with
// "http:" or "https:", exactly so written.
bool IsAcceptedServerUrl(const wxString& url);

// The rule's verdicts, as addresses the service helper takes.
class Vetting
{
public:
    // An API address named by a sign command: only a trusted one (above).
    static std::optional<VettedAddress> CommandAddress(const std::string& address,
                                                       const std::vector<std::string>& known);
    // The server address of the application's own configuration store (the
    // default when none is stored): the user's or the administrator's own
    // choice. Only that store is read: a configuration object that a caller
    // filled is nobody's choice.
    static VettedAddress StoredServerAddress();
    // An address the user typed into Preferences: taken when the prompt's
    // rule accepts it, and trusted from then on by being stored.
    static std::optional<VettedAddress> ChosenServerAddress(const wxString& url);
};

} // namespace trustedorigins
