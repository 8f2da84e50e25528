// The bracket that every piece of module work runs in: whether C_Finalize
// follows C_Initialize, for each way C_Initialize can end, under the two
// rules the program uses (the device operations' and the support report's).

#include "qmod-shared-lib/src/qmodbracket.h"
#include "tests/qmod/standin.h"

#include <gtest/gtest.h>

using testutil::StandinConfig;

namespace {

struct BracketCase
{
    const char* name;
    QmodBracket::Finalize finalize;
    const char* config;
    bool initialisedBefore; // by someone else in the process, before the bracket
    CK_RV initializeResult;
    bool finalised; // C_Finalize was called when the bracket closed
};

KORVANTA_PRINT_AS_NAME(BracketCase)

class BracketFinalize : public testutil::FreshModuleLayer, public ::testing::WithParamInterface<BracketCase>
{
};

TEST_P(BracketFinalize, finalisesWhatTheRuleSays)
{
    const BracketCase& c = GetParam();
    StandinConfig config;
    ASSERT_EQ(iLoadLib(qmodModule(), qmodFunctionList(), testutil::standinPath()), QmodLoad::Loaded);
    config.write(c.config);
    const auto before = config.counters(); // the loader's own bracket
    CK_FUNCTION_LIST_PTR functions = qmodFunctionList();
    if (c.initialisedBefore)
    {
        ASSERT_EQ(functions->C_Initialize(nullptr), static_cast<CK_RV>(CKR_OK));
    }

    {
        QmodBracket bracket(c.finalize);
        EXPECT_TRUE(bracket.loaded());
        EXPECT_EQ(bracket.load(), QmodLoad::Loaded);
        EXPECT_EQ(bracket.initialize(), c.initializeResult);
        // Asked again, the bracket answers without a second call.
        EXPECT_EQ(bracket.initialize(), c.initializeResult);
    }

    const auto after = config.counters();
    EXPECT_EQ(after.at("initialize") - before.at("initialize"), c.initialisedBefore ? 2 : 1);
    EXPECT_EQ(after.at("finalize") - before.at("finalize"), c.finalised ? 1 : 0);
    // Someone else's initialisation outlives a bracket that does not
    // finalise it.
    if (c.initialisedBefore)
    {
        CK_ULONG count = 0;
        EXPECT_EQ(functions->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK, !c.finalised);
        functions->C_Finalize(nullptr);
    }
}

using F = QmodBracket::Finalize;

INSTANTIATE_TEST_SUITE_P(Cases, BracketFinalize,
                         ::testing::Values(BracketCase{"device_initialised", F::Always, "", false, CKR_OK, true},
                                           BracketCase{"device_initializeFailed_finalisedAnyway", F::Always,
                                                       "fail_C_Initialize=0x30", false, CKR_DEVICE_ERROR, true},
                                           BracketCase{"device_initialisedBefore_finalisedAnyway", F::Always, "", true,
                                                       CKR_CRYPTOKI_ALREADY_INITIALIZED, true},
                                           BracketCase{"report_initialised", F::OwnInitialize, "", false, CKR_OK, true},
                                           BracketCase{"report_initializeFailed_notFinalised", F::OwnInitialize,
                                                       "fail_C_Initialize=0x30", false, CKR_DEVICE_ERROR, false},
                                           BracketCase{"report_initialisedBefore_leftToItsOwner", F::OwnInitialize, "",
                                                       true, CKR_CRYPTOKI_ALREADY_INITIALIZED, false}),
                         [](const ::testing::TestParamInfo<BracketCase>& info) {
                             return std::string(info.param.name);
                         });

class BracketUnused : public testutil::FreshModuleLayer
{
};

// A bracket that a caller turned down before C_Initialize calls nothing.
TEST_F(BracketUnused, neverInitialised_neverFinalised)
{
    StandinConfig config;
    ASSERT_EQ(iLoadLib(qmodModule(), qmodFunctionList(), testutil::standinPath()), QmodLoad::Loaded);
    const auto before = config.counters();
    {
        QmodBracket bracket;
    }
    EXPECT_EQ(config.counters(), before);
}

} // namespace
