#include "session/signcommand.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the caller holds before the call: a failed parse and an absent
// "&api=" must leave these exactly as they were.
const std::string kOldToken = "old-token";
const std::string kOldJwt = "old-jwt";
const std::string kOldApi = "old-api";

struct Parsed
{
    bool ok = false;
    std::string token = kOldToken;
    std::string jwt = kOldJwt;
    std::string api = kOldApi;
};

Parsed Parse(const wxString& command)
{
    Parsed p;
    p.ok = ParseSignCommand(command, p.token, p.jwt, p.api);
    return p;
}

wxString Command(const std::string& query)
{
    return wxString::FromUTF8("korvanta-signer:?" + query);
}

struct Case
{
    const char* name;
    wxString command;
    bool ok;
    std::string token;
    std::string jwt;
    std::string api;
};

KORVANTA_PRINT_AS_NAME(Case)

class ParseSignCommandTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(ParseSignCommandTable, cutsTokenJwtAndApi)
{
    const Case& c = GetParam();
    const Parsed p = Parse(c.command);
    ASSERT_EQ(p.ok, c.ok);
    EXPECT_EQ(p.token, c.token);
    EXPECT_EQ(p.jwt, c.jwt);
    EXPECT_EQ(p.api, c.api);
}

Case Fails(const char* name, const wxString& command)
{
    return {name, command, false, kOldToken, kOldJwt, kOldApi};
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseSignCommandTable,
    ::testing::Values(
        Case{"allThree", Command("token=T1&jwt=J1&api=https%3A%2F%2Fapi.example%2Fv1"), true, "T1", "J1",
             "https://api.example/v1"},
        Case{"authorityAndPathIgnored", "korvanta-signer://host:99/some/path?token=T&jwt=J", true, "T", "J", kOldApi},
        Case{"noApiKeepsCallersApi", Command("token=T&jwt=J"), true, "T", "J", kOldApi},
        Case{"emptyApi", Command("token=T&jwt=J&api="), true, "T", "J", ""},
        Case{"apiWithoutAmpersandStaysInJwt", Command("token=T&jwt=J;api=https%3A%2F%2Fx"), true, "T",
             "J;api=https%3A%2F%2Fx", kOldApi},
        Case{"fragmentBelongsToNothing", "korvanta-signer:?token=T&jwt=J#frag&api=x", true, "T", "J", kOldApi},
        Case{"fragmentEndsApi", Command("token=T&jwt=J&api=http%3A%2F%2Fa#&api=b"), true, "T", "J", "http://a"},
        Case{"escapesKeptInTokenAndJwtDecodedInApi", Command("token=a%2Fb&jwt=c%3Ad&api=http%3a%2f%2Fx"), true, "a%2Fb",
             "c%3Ad", "http://x"},
        Case{"spaceReachesValuesEscaped", Command("token=a b&jwt=c d&api=e f"), true, "a%20b", "c%20d", "e f"},
        Case{"charBeforeJwtDroppedWhateverItIs", Command("token=ABCjwt=J"), true, "AB", "J", kOldApi},
        Case{"jwtInsideTokenEndsToken", Command("token=xyjwt=inner&jwt=J"), true, "x", "inner&jwt=J", kOldApi},
        Case{"apiKeyBeforeJwtBelongsToToken", Command("token=T&api=A&jwt=J"), true, "T&api=A", "J", kOldApi},
        Case{"secondApiKeyBelongsToFirstApi", Command("token=T&jwt=J&api=A&api=B"), true, "T", "J", "A&api=B"},
        Case{"keysEscapedInsideApi", Command("token=T&jwt=J&api=x%26jwt%3Dy%26token%3Dz"), true, "T", "J",
             "x&jwt=y&token=z"},
        Case{"otherKeysAroundAreKept", Command("lang=en&token=T&jwt=J&x=1"), true, "T", "J&x=1", kOldApi},
        Case{"plusStaysPlusInApi", Command("token=T&jwt=J&api=a+b%2Bc"), true, "T", "J", "a+b+c"},
        Case{"lonePercentStaysInApi", Command("token=T&jwt=J&api=100%zz%4"), true, "T", "J", "100%zz%4"},
        Case{"deepEncodingDecodedOnce", Command("token=%252541&jwt=J&api=%252541"), true, "%252541", "J", "%2541"},
        Case{"unicodeEscapedInTokenDecodedInApi",
             Command("token=\xc3\xbc&jwt=J&api=https%3A%2F%2Fb\xc3\xbc"
                     "cher.example%2F%E2%82%AC"),
             true, "%c3%bc", "J",
             "https://b\xc3\xbc"
             "cher.example/\xe2\x82\xac"},
        Case{"controlCharactersEscaped",
             Command(std::string("token=a\x01\x7f"
                                 "b&jwt=\t&api=%09")),
             true, "a%01%7fb", "%09", "\t"},
        Fails("emptyCommand", ""), Fails("noScheme", "?token=T&jwt=J"),
        Fails("otherScheme", "https://x.example/?token=T&jwt=J"),
        Fails("schemeOtherCase", "Korvanta-Signer:?token=T&jwt=J"),
        Fails("schemeLonger", "korvanta-signers:?token=T&jwt=J"),
        Fails("noQueryKeysInPath", "korvanta-signer:token=T&jwt=J"), Fails("emptyQuery", "korvanta-signer:?"),
        Fails("keysOnlyInFragment", "korvanta-signer:?x#token=T&jwt=J"), Fails("noToken", Command("jwt=J&api=A")),
        Fails("noJwt", Command("token=T&api=A")), Fails("jwtOnlyBeforeToken", Command("jwt=J&token=T")),
        Fails("keysOtherCase", Command("Token=T&JWT=J")), Fails("jwtDirectlyAfterToken", Command("token=jwt=J&api=A")),
        // An empty session token in every form: nothing, or only the one
        // dropped character, between the keys.
        Fails("emptyTokenBeforeAmpersand", Command("token=&jwt=J")),
        Fails("emptyTokenBeforeAmpersandWithApi", Command("token=&jwt=J&api=http%3A%2F%2F127.0.0.1%3A1")),
        Fails("emptyTokenBeforeOtherCharacter", Command("token=;jwt=J")),
        Fails("emptyTokenSecondKeyPairLater", Command("token=&jwt=J&token=T&jwt=K"))),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ParseSignCommand, hugeCommand_cutsMegabyteToken)
{
    const std::string big(1 << 20, 'x');
    const Parsed p = Parse(Command("token=" + big + "&jwt=" + big + "&api=" + big));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.token, big);
    EXPECT_EQ(p.jwt, big);
    EXPECT_EQ(p.api, big);
}

TEST(ParseSignCommand, apiDecodingToInvalidUtf8_givesEmptyApi)
{
    // Bytes that are no UTF-8 text cannot be an address; the session then
    // falls back to the stored server address, as for an empty "&api=".
    const Parsed p = Parse(Command("token=T&jwt=J&api=%FF%FEhttp%C3"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.api, "");
}

TEST(ParseSignCommand, escapedNulInApi_endsAddressThere)
{
    // The toolkit's decoder yields a C string; what follows the NUL is cut
    // off rather than read past.
    const Parsed p = Parse(Command("token=T&jwt=J&api=http%3A%2F%2Fa%00.b"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.api, "http://a");
}

} // namespace
