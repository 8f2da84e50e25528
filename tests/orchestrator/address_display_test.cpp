// What is shown of an address, the service's or a proxy's, in every spelling
// that could carry a password, a token or a query: scheme, host and port as
// libcurl reads them, and a word that credentials were there.

#include "orchestrator/api/AddressDisplay.h"

#include <gtest/gtest.h>

#include <string>

using orchestrator::api::displayForm;
using orchestrator::api::kUnreadableAddress;

TEST(AddressDisplay, schemeHostAndPortOnly_neverASecret)
{
    struct Case
    {
        const char* address;
        std::string shown;
    };
    const std::string removed = " (credentials removed)";
    const Case cases[] = {
        {"https://signing.korvanta.example", "https://signing.korvanta.example"},
        {"https://signing.korvanta.example:8443/api/", "https://signing.korvanta.example:8443"},
        {"https://signing.korvanta.example/session/tok-SECRET?jwt=SECRET#SECRET", "https://signing.korvanta.example"},
        {"http://user:SECRET@signing.korvanta.example:8080/", "http://signing.korvanta.example:8080" + removed},
        {"http://user@signing.korvanta.example", "http://signing.korvanta.example" + removed},
        {"http://:SECRET@signing.korvanta.example", "http://signing.korvanta.example" + removed},
        {"http://user:SE%40CRET@signing.korvanta.example", "http://signing.korvanta.example" + removed},
        {"HTTP://USER:SECRET@Signing.Korvanta.Example", "http://Signing.Korvanta.Example" + removed},
        {"http://u:SECRET@[::1]:3128/", "http://[::1]:3128" + removed},
        // The host that libcurl connects to, not the one the text seems to name.
        {"http://2130706433:80/", "http://127.0.0.1:80"},
        {"http://signing.korvanta.example:8080/@evil.example?SECRET", "http://signing.korvanta.example:8080"},
        {"http://evil.example?@signing.korvanta.example/SECRET", "http://evil.example"},
        {"socks5://user:SECRET@proxy.lan:1080", "socks5://proxy.lan:1080" + removed},
        // Nothing libcurl cannot read is shown as given.
        {"user:SECRET@proxy.lan:3128", kUnreadableAddress},
        {"http://user:SECRET@", kUnreadableAddress},
        {"http://proxy.lan:99999/SECRET", kUnreadableAddress},
        {"http://proxy lan/SECRET", kUnreadableAddress},
        {"", kUnreadableAddress},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        const std::string shown = displayForm(c.address);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(shown.find("SECRET"), std::string::npos);
    }
}
