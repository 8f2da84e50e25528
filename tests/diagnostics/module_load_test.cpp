// What each result of the module loader becomes for the two that read it:
// the support report's line for the place tried, and what the PIN step and
// the signature tell the user. One table, so that a result the loader gains
// cannot reach one of them without the other.

#include "common/msg_exception.h"
#include "common/wxlogtarget.h"
#include "device/devicesigning.h"
#include "diagnostics/reporter.h"
#include "qmod-shared-lib/src/qmod.h"
#include "tests/qmod/standin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using testutil::StandinConfig;

namespace {

// The library the row puts at QMOD_LIBRARY; "<dir>" is the row's folder.
struct LoadCase
{
    const char* name;
    std::string library;
    const char* config;     // the stand-in's
    QmodLoad result;        // of the attempt at the row's library
    const char* reportLine; // after "<library>: "
    const char* userText;   // ProvePin's and Sign's; empty: the library is used
};

KORVANTA_PRINT_AS_NAME(LoadCase)

const char* const kNoLibrary = "Failed to initialize qmod library.";

class LoaderResult : public testutil::FreshModuleLayer, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(LoaderResult, reportLineAndUserText)
{
    const LoadCase& c = GetParam();
    StandinConfig config;
    config.write(c.config);
    std::string library = c.library;
    if (library.rfind("<dir>", 0) == 0)
        library = config.directory() + library.substr(5);
    std::ofstream(config.directory() + "/text.so") << "not a shared object\n";
    testutil::ScopedEnv variable("QMOD_LIBRARY", library);
    testutil::LogCapture log;

    std::vector<std::string> lines;
    const diagnostics::LineSink sink = [&lines](const std::string& line) { lines.push_back(line); };
    const diagnostics::Cancellation cancellation;
    diagnostics::Reporter report(sink, cancellation);
    EXPECT_EQ(diagnostics::CheckModule(report), c.result == QmodLoad::Loaded);

    // A failed search ends with the bare file name, which this machine's
    // library folders do not hold.
    EXPECT_EQ(qmodLoadResult(), c.result == QmodLoad::Loaded ? QmodLoad::Loaded : QmodLoad::NotLoadable);
    const std::string expected = "  " + library + ": " + c.reportLine;
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << "missing: " << expected << "\n"
                                                                            << ::testing::PrintToString(lines);

    EXPECT_EQ(device::LoadFailureText(c.result), c.userText);
    meridian::WxLogTarget target;
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(device::ProvePin(target, "123456", slot), c.userText);
    std::string signText;
    try
    {
        std::vector<unsigned char> signature;
        device::Sign(target, "123456", slot, std::vector<unsigned char>(32, 0x5a), signature);
    }
    catch (const msg_exception& error)
    {
        signText = error.what();
    }
    EXPECT_EQ(signText, c.userText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderResult,
    ::testing::Values(
        LoadCase{"loaded", testutil::standinPath(), "", QmodLoad::Loaded, "loaded and vetted", ""},
        LoadCase{"noSuchFile", "<dir>/missing/qmod.so", "", QmodLoad::NotLoadable, "no such file", kNoLibrary},
        LoadCase{"notALibrary", "<dir>/text.so", "", QmodLoad::NotLoadable,
                 "cannot be loaded, or has no C_GetFunctionList", kNoLibrary},
        LoadCase{"cryptoki30", testutil::standinPath(), "cryptoki=3.0", QmodLoad::Refused,
                 "refused: a Cryptoki version other than 2.x, C_Initialize or C_GetInfo failed, or the maker's "
                 "library is older than 1.6",
                 kNoLibrary},
        LoadCase{"makers15", testutil::standinPath(), "library_version=1.5", QmodLoad::Refused,
                 "refused: a Cryptoki version other than 2.x, C_Initialize or C_GetInfo failed, or the maker's "
                 "library is older than 1.6",
                 kNoLibrary},
        LoadCase{"extensionMissing", testutil::standinPath("qmod_no_bReadLogEntries.so"), "",
                 QmodLoad::ExtensionMissing,
                 "refused: the maker's library lacks one of its fifteen extension entry points", kNoLibrary}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

} // namespace
