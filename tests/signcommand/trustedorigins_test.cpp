// Which API addresses a sign command may name, and where the trusted ones
// come from.
#include "api/trustedorigins.h"

#include "common/buildconfig.h"
#include "common/settings.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

using trustedorigins::IsTrustedApiAddress;
using trustedorigins::KnownAddresses;

namespace {

// What the stores would give: the two deployment defaults, a stored server
// address on a port of its own, and two origins listed by the administrator.
const std::vector<std::string> kKnown{"https://api.korvanta.example", "https://signer.korvanta.example",
                                      "https://stored.example:8443/api/v1", "https://listed.example",
                                      "http://plain-listed.example:8080"};

struct Row
{
    const char* address;
    bool trusted;
};

} // namespace

TEST(TrustedOrigins, apiAddress_trustedOnlyForChosenOriginsAndLiteralLoopback)
{
    const Row rows[] = {
        // The deployment's defaults, the stored address, the listed ones.
        {"https://api.korvanta.example", true},
        {"https://api.korvanta.example/api/v2?x=1", true},
        {"https://signer.korvanta.example/", true},
        {"https://stored.example:8443", true},
        {"https://stored.example:8443/elsewhere", true},
        {"https://listed.example/v1", true},
        {"http://plain-listed.example:8080/", true},
        // Default ports made explicit, scheme and host in another case.
        {"https://api.korvanta.example:443/", true},
        {"HTTPS://API.Korvanta.Example/", true},
        {"http://plain-listed.example/", false},
        // Loopback hosts written literally, on any port.
        {"http://127.0.0.1:41234", true},
        {"https://127.0.0.1/", true},
        {"http://127.255.3.9:8080/api", true},
        {"http://localhost:8080", true},
        {"http://LOCALHOST/", true},
        {"http://[::1]:8080/", true},
        {"https://[::1]/", true},
        // Not loopback, or not written as such.
        {"http://0.0.0.0:8080/", false},
        {"http://128.0.0.1/", false},
        {"http://127.1/", false},
        {"http://127.0.0.01/", false},
        {"http://127.0.0.256/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://localhost.evil.example/", false},
        {"http://evil.example/#@localhost", false},
        {"http://%6cocalhost/", false},
        {"http://[0:0:0:0:0:0:0:1]/", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"ftp://127.0.0.1/", false},
        {"ws://localhost/", false},
        // Another port, another scheme, a look-alike host.
        {"https://api.korvanta.example:8443/", false},
        {"http://api.korvanta.example/", false},
        {"https://stored.example/", false},
        {"https://api.korvanta.example.evil.example/", false},
        {"https://api-korvanta.example/", false},
        {"https://evil.example/api.korvanta.example", false},
        {"https://evil.example/?api=https://api.korvanta.example", false},
        // The trusted name as user information in front of another host.
        {"https://api.korvanta.example@evil.example/", false},
        {"https://api.korvanta.example:443@evil.example/", false},
        {"http://127.0.0.1@evil.example/", false},
        {"http://localhost:80@evil.example/", false},
        // User information is never trusted, even in front of a trusted
        // origin or loopback: it would be sent as credentials.
        {"https://user@api.korvanta.example/", false},
        {"https://user:pass@api.korvanta.example/", false},
        {"http://user:pass@127.0.0.1:41234", false},
        {"http://user@localhost:8080/", false},
        {"http://:@[::1]:8080/", false},
        {"http://@127.0.0.1:41234/", false},
        // An "@" after the host is no user information.
        {"http://127.0.0.1:41234/a@b?c=@#@", true},
        // Nothing usable.
        {"", false},
        {"api.korvanta.example", false},
        {"//api.korvanta.example/", false},
        {"https://", false},
        {"https://api.korvanta.example:99999/", false},
        {"https://api korvanta.example/", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsTrustedApiAddress(row.address, kKnown), row.trusted) << row.address;
}

TEST(TrustedOrigins, knownEntriesThatDoNotParse_trustNothing)
{
    const std::vector<std::string> broken{"", "http:", "not an address", "//evil.example"};
    for (const char* address : {"http://evil.example/", "http:", "https://"})
        EXPECT_FALSE(IsTrustedApiAddress(address, broken)) << address;
}

TEST(TrustedOrigins, knownAddresses_defaultsBothStoredAddressesAndOnlyTheAdministratorsList)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "user.conf", "[Connection]\n"
                                           "ServerURL=https://mine.example:9443/api\n"
                                           "TrustedOrigins=https://user-listed.example\n");
    testutil::WriteFile(dir / "machine.conf", "[Connection]\n"
                                              "ServerURL=https://company.example\n"
                                              "TrustedOrigins=  https://a.example   http://b.example:8080\t"
                                              "https://c.example/path  \n");
    const auto known = KnownAddresses((dir / "user.conf").string(), (dir / "machine.conf").string());
    const std::vector<std::string> expected{
        KORVANTA_DEFAULT_API_URL,  KORVANTA_DEFAULT_SERVER_URL, "https://mine.example:9443/api",
        "https://company.example", "https://a.example",         "http://b.example:8080",
        "https://c.example/path"};
    EXPECT_EQ(known, expected);
    EXPECT_FALSE(IsTrustedApiAddress("https://user-listed.example/", known));
}

TEST(TrustedOrigins, knownAddresses_withoutStores_areTheDeploymentDefaults)
{
    testutil::TempDir dir;
    const auto known = KnownAddresses((dir / "absent-user.conf").string(), (dir / "absent-machine.conf").string());
    EXPECT_EQ(known, (std::vector<std::string>{KORVANTA_DEFAULT_API_URL, KORVANTA_DEFAULT_SERVER_URL}));
    EXPECT_FALSE(std::filesystem::exists(dir / "absent-user.conf")) << "reading must not create a store";
}

TEST(TrustedOrigins, storedServerAddress_comesFromTheApplicationsOwnStoreAlone)
{
    testutil::TempDir dir;
    const testutil::EnvVar configHome("XDG_CONFIG_HOME", dir.path().string());
    if (std::filesystem::exists(settings::MachineWideConfigFile().utf8_string()))
        GTEST_SKIP() << "this machine has a machine-wide store";
    EXPECT_EQ(trustedorigins::Vetting::StoredServerAddress().text(), KORVANTA_DEFAULT_SERVER_URL);
    testutil::WriteFile(dir / "Korvanta Signer.conf", "[Connection]\nServerURL=https://mine.example:9443/api\n");
    EXPECT_EQ(trustedorigins::Vetting::StoredServerAddress().text(), "https://mine.example:9443/api");
}
