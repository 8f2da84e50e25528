#include "common/wxlogtarget.h"
#include "qmod-shared-lib/src/qmod.h"
#include "qmod-shared-lib/src/qmodcontext.h"
#include "tests/qmod/standin.h"

#include <gtest/gtest.h>
#include <mbedtls/entropy.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using testutil::LogCapture;
using testutil::StandinConfig;

namespace {

constexpr CK_SLOT_ID kStandinSlot = 1;

// The stand-in loaded as the application loads it, and one bracket around
// each test, as a device operation has.
class ModuleSession : public testutil::FreshModuleLayer
{
protected:
    // Loading runs the loader's own initialise and finalise, so the library is finalised when a
    // test opens its bracket.
    void SetUp() override
    {
        FreshModuleLayer::SetUp();
        ASSERT_EQ(iLoadLib(qmodModule(), qmodFunctionList(), testutil::standinPath()), QmodLoad::Loaded);
    }

    // Writes the settings before C_Initialize, so that a fault meant for a later call is in place
    // when the test reaches it.
    void initialize(const std::string& lines)
    {
        config.write(lines);
        bracket.emplace();
        ASSERT_EQ(bracket->initialize(), static_cast<CK_RV>(CKR_OK));
    }

    // Destroying the bracket is what finalises the library. Sessions opened on it must be gone by
    // then, because they hold on to the bracket.
    void finalize() { bracket.reset(); }

    StandinConfig config;
    meridian::WxLogTarget target;
    // Optional because the configuration has to be written first, and because a test may open
    // several brackets in turn. Declared last, it is destroyed before config and target if a test
    // ends early.
    std::optional<QmodBracket> bracket;
};

// One rvLogin call with its return code, the text handed to the caller and the warning logged. The
// two texts differ: the caller's has no code, the log's has it in hexadecimal.
struct LoginCase
{
    const char* name;
    const char* config;
    CK_RV result;
    const char* error;
    const char* warning;
    // Stays true when only the login was refused: the session was opened first and remains with
    // its holder until that is destroyed.
    bool sessionOpen;
};

KORVANTA_PRINT_AS_NAME(LoginCase)

class rvLogin : public ModuleSession, public ::testing::WithParamInterface<LoginCase>
{
};

TEST_P(rvLogin, resultTextWarningAndSessionClosedByHolder)
{
    const LoginCase& c = GetParam();
    initialize(c.config);
    LogCapture log;
    {
        QmodContext context(target);
        QmodSession session(*bracket);
        std::string error;
        EXPECT_EQ(context.rvLogin(session, error, kStandinSlot, "123456", CKU_USER, CKF_SERIAL_SESSION), c.result);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(session.isOpen(), c.sessionOpen);
        // An empty string stands for no warning at all; otherwise the warning must be the only
        // one.
        if (*c.warning)
            EXPECT_EQ(log.texts(wxLOG_Warning), std::vector<std::string>{c.warning});
        else
            EXPECT_TRUE(log.texts(wxLOG_Warning).empty()) << log.dump();
    }
    finalize();
    config.expectBalanced();
}

// The alreadyLoggedIn case expects CKR_OK with no text and no warning, so the module's refusal of
// a second login is not passed on. A session that cannot be opened is told apart from a failed
// login by both texts and by the closed holder.
INSTANTIATE_TEST_SUITE_P(Cases, rvLogin,
                         ::testing::Values(LoginCase{"rightPin", "", CKR_OK, "", "", true},
                                           LoginCase{"wrongPin", "pin=654321", CKR_PIN_INCORRECT, "qMOD Login failed.",
                                                     "Login failed: 0xa0", true},
                                           LoginCase{"alreadyLoggedIn_countsAsSuccess", "already_logged_in=1", CKR_OK,
                                                     "", "", true},
                                           LoginCase{"loginRefusedOtherCode", "fail_C_Login=0x8000001f", 0x8000001f,
                                                     "qMOD Login failed.", "Login failed: 0x8000001f", true},
                                           LoginCase{"sessionCannotBeOpened", "fail_C_OpenSession=0xb5", 0xb5,
                                                     "Failed to open session.", "OpenSession failed: 0xb5", false}),
                         [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

// A session without a login, as the support report opens one: the same
// texts and records as rvLogin's opening, and no C_Login.
TEST_F(ModuleSession, rvOpenSession_opensWithoutLogin_orSaysWhyNot)
{
    struct Row
    {
        const char* config;
        CK_RV result;
        const char* error;
        std::vector<std::string> warnings;
    };
    // The rows share one fixture, so each writes its own settings and closes its bracket before
    // the next begins.
    for (const Row& row :
         {Row{"", CKR_OK, "", {}},
          Row{"fail_C_OpenSession=0xb5", 0xb5, "Failed to open session.", {"OpenSession failed: 0xb5"}}})
    {
        initialize(row.config);
        LogCapture log;
        {
            QmodContext context(target);
            QmodSession session(*bracket);
            std::string error;
            EXPECT_EQ(context.rvOpenSession(session, error, kStandinSlot, CKF_SERIAL_SESSION), row.result);
            EXPECT_EQ(error, row.error);
            EXPECT_EQ(session.isOpen(), row.result == CKR_OK);
            EXPECT_EQ(log.texts(wxLOG_Warning), row.warnings);
        }
        finalize();
        // Read after the bracket has closed, so it also covers a login made while the session was
        // being torn down.
        EXPECT_EQ(config.counters().at("login"), 0) << row.config;
        config.expectBalanced();
    }
}

TEST_F(ModuleSession, rvLogin_twiceOnOneHolder_closesTheFirstSession)
{
    initialize("");
    {
        QmodContext context(target);
        QmodSession session(*bracket);
        std::string error;
        ASSERT_EQ(context.rvLogin(session, error, kStandinSlot, "123456", CKU_USER, CKF_SERIAL_SESSION), CKR_OK);
        // Copied out now, because the second login replaces the handle in the same holder.
        const CK_SESSION_HANDLE first = session.handle();
        ASSERT_EQ(context.rvLogin(session, error, kStandinSlot, "123456", CKU_USER, CKF_SERIAL_SESSION), CKR_OK);
        EXPECT_NE(session.handle(), first);
        // The counter gives the sessions open at this moment, not those opened so far: two were
        // opened, and one left means the first was closed. It drops to 0 once the holder is gone.
        EXPECT_EQ(config.counters().at("open_sessions"), 1);
    }
    EXPECT_EQ(config.counters().at("open_sessions"), 0);
    finalize();
}

// One search by label and class. The capacity is both the size of the handle array and the count
// passed in; found is the count expected back.
struct FindCase
{
    const char* name;
    const char* config;
    CK_ULONG capacity;
    CK_RV result;
    CK_ULONG found;
    const char* label = "korvanta";
    CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
};

KORVANTA_PRINT_AS_NAME(FindCase)

class rvFindByLabelAndClass : public ModuleSession, public ::testing::WithParamInterface<FindCase>
{
};

TEST_P(rvFindByLabelAndClass, resultAndCount)
{
    const FindCase& c = GetParam();
    initialize(c.config);
    {
        QmodContext context(target);
        QmodSession session(*bracket);
        std::string error;
        ASSERT_EQ(context.rvLogin(session, error, kStandinSlot, "123456", CKU_USER, CKF_SERIAL_SESSION), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> handles(c.capacity);
        // Goes in as the room in the array and comes back as the number of handles found, so a
        // failed search must turn 64 into 0.
        CK_ULONG count = c.capacity;
        EXPECT_EQ(context.rvFindByLabelAndClass(session, c.objectClass, handles.data(), count, c.label), c.result);
        EXPECT_EQ(count, c.found);

        // The search was finished whenever it was started: a second one is
        // not refused with CKR_OPERATION_ACTIVE.
        count = c.capacity;
        EXPECT_EQ(context.rvFindByLabelAndClass(session, c.objectClass, handles.data(), count, c.label), c.result);
    }
    finalize();
}

// With three keys and room for two, the result is CKR_OK and a count of 2; nothing tells the
// caller that a third exists. In findFails the search has already started when it fails, so the
// repeated call shows that it was ended on that path too.
INSTANTIATE_TEST_SUITE_P(
    Cases, rvFindByLabelAndClass,
    ::testing::Values(FindCase{"oneKey", "", 64, CKR_OK, 1}, FindCase{"noKey_okWithZero", "keys=0", 64, CKR_OK, 0},
                      FindCase{"twoKeys", "keys=2", 64, CKR_OK, 2},
                      FindCase{"moreThanCapacity_firstBatchOnly", "keys=3", 2, CKR_OK, 2},
                      FindCase{"initFails", "fail_C_FindObjectsInit=0x91", 64, 0x91, 0},
                      FindCase{"findFails", "fail_C_FindObjects=0x30", 64, 0x30, 0},
                      // The label is matched whole, and the class with it.
                      FindCase{"labelPrefix_findsNothing", "", 4, CKR_OK, 0, "korvant"},
                      FindCase{"otherClass_findsNothing", "", 4, CKR_OK, 0, "korvanta", CKO_SECRET_KEY}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

// Any nonzero return tells mbedtls that the source failed, which makes the seeding fail.
int failingEntropy(void*, unsigned char*, size_t)
{
    return -1;
}

// The system's entropy, with every draw from it counted: the generator's
// seeding is what draws.
std::atomic<int> entropyDraws{0};
// Counts before forwarding, so a draw that fails is counted as well.
int countedEntropy(void* source, unsigned char* output, size_t length)
{
    ++entropyDraws;
    return mbedtls_entropy_func(source, output, length);
}

class QmodContextSeeding : public testutil::FreshModuleLayer
{
protected:
    void SetUp() override
    {
        FreshModuleLayer::SetUp();
        // The counter is global and outlives a test, so draws from an earlier one would otherwise
        // be counted here.
        entropyDraws = 0;
    }
};

TEST_F(QmodContextSeeding, secondContext_drawsNoEntropy)
{
    meridian::WxLogTarget target;
    QmodContext::setEntropyFunctionForTesting(&countedEntropy);
    QmodContext first(target);
    // Kept as a reference value because one seeding may draw more than once; only a rise after
    // this point matters.
    const int afterFirst = entropyDraws;
    EXPECT_GT(afterFirst, 0) << "the first context seeds the generator";
    QmodContext second(target);
    EXPECT_EQ(entropyDraws, afterFirst) << "the second context seeded it again";
}

TEST_F(QmodContextSeeding, seedingFails_throwsAndNextContextTriesAgain)
{
    meridian::WxLogTarget target;
    QmodContext::setEntropyFunctionForTesting(&failingEntropy);
    try
    {
        QmodContext context(target);
        // Reached only if the constructor did not throw. FAIL returns from the test, so the second
        // half does not run after that.
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Failed to initialize rnd.");
    }

    // The failure left nothing that counts as seeded: the next context draws.
    QmodContext::setEntropyFunctionForTesting(&countedEntropy);
    QmodContext context(target);
    EXPECT_GT(entropyDraws, 0);
}

class QmodSessionUnloaded : public testutil::FreshModuleLayer
{
};

// The fixture loads nothing, so the function list is null throughout. Leaving the test also runs
// the destructors of session, context and bracket in that order, which covers closing and
// finalising without a module.
TEST_F(QmodSessionUnloaded, nothingLoaded_bracketCloseAndLoginNeverCallThroughNull)
{
    meridian::WxLogTarget target;
    ASSERT_EQ(qmodFunctionList(), nullptr);
    QmodBracket bracket;
    EXPECT_FALSE(bracket.loaded());
    EXPECT_EQ(bracket.load(), QmodLoad::NotLoadable);
    // Only requires some error, without fixing which code stands for a missing module.
    EXPECT_NE(bracket.initialize(), static_cast<CK_RV>(CKR_OK));
    QmodContext context(target);
    QmodSession session(bracket);
    std::string error;
    EXPECT_NE(context.rvLogin(session, error, kStandinSlot, "123456", CKU_USER, CKF_SERIAL_SESSION),
              static_cast<CK_RV>(CKR_OK));
    EXPECT_FALSE(session.isOpen());
}

} // namespace
