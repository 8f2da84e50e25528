#include "api/trustedorigins.h"

#include "common/buildconfig.h"
#include "common/settings.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cpprest/asyncrt_utils.h>
#include <cpprest/base_uri.h>

#include <optional>

namespace trustedorigins {

namespace {

struct Origin
{
    std::string scheme;
    std::string host;
    int port = 0;

    bool operator==(const Origin& other) const
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

int defaultPort(const std::string& scheme)
{
    if (scheme == "http")
        return 80;
    if (scheme == "https")
        return 443;
    return 0;
}

// Scheme and host in lower case (the library lowers them as it parses; done
// here again so that the comparison does not depend on it), the port made
// explicit. Nothing when the text is not an absolute address with a host.
std::optional<Origin> originOf(const std::string& address)
{
    try
    {
        const web::uri uri(utility::conversions::to_string_t(address));
        Origin origin;
        origin.scheme = boost::algorithm::to_lower_copy(utility::conversions::to_utf8string(uri.scheme()));
        origin.host = boost::algorithm::to_lower_copy(utility::conversions::to_utf8string(uri.host()));
        origin.port = uri.port() > 0 ? uri.port() : defaultPort(origin.scheme);
        if (origin.scheme.empty() || origin.host.empty() || origin.port <= 0 || origin.port > 65535)
            return std::nullopt;
        return origin;
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

// One decimal number from 0 to 255 as an address is written in its usual
// form: digits only, no leading zero, so that no resolver reads it otherwise.
bool isOctet(const std::string& text)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (text.size() > 1 && text[0] == '0')
        return false;
    return std::stoi(text) <= 255;
}

bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "[::1]")
        return true;
    std::vector<std::string> parts;
    boost::algorithm::split(parts, host, [](char c) { return c == '.'; });
    return parts.size() == 4 && parts[0] == "127" && isOctet(parts[1]) && isOctet(parts[2]) && isOctet(parts[3]);
}

// Whether the address writes user information ("user:pass@") before its
// host, even an empty one: such an address is refused whatever its origin.
bool carriesUserInfo(const std::string& address)
{
    const auto scheme = address.find("://");
    if (scheme == std::string::npos)
        return false;
    const auto start = scheme + 3;
    const auto end = address.find_first_of("/?#", start);
    return address.substr(start, end == std::string::npos ? std::string::npos : end - start).find('@') !=
           std::string::npos;
}

} // namespace

std::vector<std::string> KnownAddresses(const wxString& userFile, const wxString& machineWideFile)
{
    std::vector<std::string> known{KORVANTA_DEFAULT_API_URL, KORVANTA_DEFAULT_SERVER_URL};

    // Each store on its own: a per-user address must not hide the
    // machine-wide one, and only the administrator's store may list origins.
    wxString value;
    if (settings::ReadUserValue(userFile, settings::kServerUrlKey, &value))
        known.push_back(value.utf8_string());
    if (settings::ReadMachineWideValue(machineWideFile, settings::kServerUrlKey, &value))
        known.push_back(value.utf8_string());
    wxString listed;
    if (settings::ReadMachineWideValue(machineWideFile, kTrustedOriginsKey, &listed))
    {
        std::vector<std::string> entries;
        const std::string text = listed.utf8_string();
        boost::algorithm::split(entries, text, boost::algorithm::is_space(), boost::algorithm::token_compress_on);
        for (const auto& entry : entries)
            if (!entry.empty())
                known.push_back(entry);
    }
    return known;
}

std::vector<std::string> KnownAddresses()
{
    return KnownAddresses(settings::UserConfigFile(), settings::MachineWideConfigFile());
}

std::optional<VettedAddress> Vetting::CommandAddress(const std::string& address, const std::vector<std::string>& known)
{
    if (!IsTrustedApiAddress(address, known))
        return std::nullopt;
    return VettedAddress(address);
}

VettedAddress Vetting::StoredServerAddress()
{
    const std::unique_ptr<wxConfigBase> config = settings::OpenConfig();
    return VettedAddress(config->Read(settings::kServerUrlKey, KORVANTA_DEFAULT_SERVER_URL).utf8_string());
}

bool IsAcceptedServerUrl(const wxString& url)
{
    return url.StartsWith("http:") || url.StartsWith("https:");
}

std::optional<VettedAddress> Vetting::ChosenServerAddress(const wxString& url)
{
    if (!IsAcceptedServerUrl(url))
        return std::nullopt;
    return VettedAddress(url.utf8_string());
}

bool IsTrustedApiAddress(const std::string& address, const std::vector<std::string>& known)
{
    // A trusted service needs no credentials in its address; one that
    // carries them is a page's attempt to have them sent.
    if (carriesUserInfo(address))
        return false;
    const auto origin = originOf(address);
    if (!origin)
        return false;
    if ((origin->scheme == "http" || origin->scheme == "https") && isLoopbackHost(origin->host))
        return true;
    for (const auto& entry : known)
    {
        const auto trusted = originOf(entry);
        if (trusted && *trusted == *origin)
            return true;
    }
    return false;
}

} // namespace trustedorigins
