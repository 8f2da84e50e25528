#include "qmod-shared-lib/src/qmod.h"
#include "tests/qmod/standin.h"

#include <wx/dynlib.h>
#include <wx/filefn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using testsupport::LogCapture;
using testsupport::StandinConfig;
using testsupport::standinPath;

namespace {

void copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

class CurrentDirectory
{
public:
    explicit CurrentDirectory(const std::string& dir) : m_previous(wxGetCwd()) { wxSetWorkingDirectory(dir); }
    ~CurrentDirectory() { wxSetWorkingDirectory(m_previous); }

private:
    wxString m_previous;
};

} // namespace

TEST(iFindAndLoadLib, noVariable_loadsModuleBesideExecutableWithAllExtensions)
{
    StandinConfig config;
    unsetenv("QMOD_LIBRARY");
    LogCapture log;

    EXPECT_EQ(iFindAndLoadLib(qmodModule()), 0);

    ASSERT_FALSE(log.records().empty());
    EXPECT_EQ(log.records().front().level, wxLOG_Message);
    EXPECT_EQ(log.records().front().text, "Loading module at " + standinPath());
    EXPECT_TRUE(qmodModule().IsLoaded());
    ASSERT_NE(qmodFunctionList(), nullptr);
    EXPECT_EQ(qmodExtensions().count, 15);
    for (void* entry : qmodExtensions().entry)
        EXPECT_NE(entry, nullptr);
    // The loader leaves the library finalised: device operations initialise it themselves.
    config.expectBalanced();
    EXPECT_EQ(qmodFunctionList()->C_Initialize(nullptr), static_cast<CK_RV>(CKR_OK));
    qmodFunctionList()->C_Finalize(nullptr);
}

TEST(iFindAndLoadLib, variableWithoutExtension_getsLibrarySuffix)
{
    StandinConfig config;
    copyFile(standinPath(), config.directory() + "/vendor.so");
    const std::string path = config.directory() + "/vendor";
    setenv("QMOD_LIBRARY", path.c_str(), 1);
    LogCapture log;

    EXPECT_EQ(iFindAndLoadLib(qmodModule()), 0);

    EXPECT_EQ(log.texts(wxLOG_Message), std::vector<std::string>{"Loading module at " + path});
    EXPECT_NE(qmodFunctionList(), nullptr);
    unsetenv("QMOD_LIBRARY");
}

TEST(iFindAndLoadLib, variableNamesMissingFile_secondAttemptFromWorkingDirectory)
{
    StandinConfig config;
    copyFile(standinPath(), config.directory() + "/qmod.so");
    const std::string missing = config.directory() + "/nowhere/qmod.so";
    setenv("QMOD_LIBRARY", missing.c_str(), 1);
    CurrentDirectory cwd(config.directory());
    LogCapture log;

    EXPECT_EQ(iFindAndLoadLib(qmodModule()), 0);

    const std::vector<std::string> loading = {"Loading module at " + missing,
                                              "Loading module at " + config.directory() + "/qmod.so"};
    std::vector<std::string> seen;
    for (const std::string& text : log.texts(wxLOG_Message))
        if (text.rfind("Loading module at ", 0) == 0)
            seen.push_back(text);
    EXPECT_EQ(seen, loading);
    EXPECT_NE(qmodFunctionList(), nullptr);
    unsetenv("QMOD_LIBRARY");
}

TEST(iFindAndLoadLib, emptyVariable_failsFirstAttemptWithoutLoadingTheProgram)
{
    StandinConfig config;
    setenv("QMOD_LIBRARY", "", 1);
    CurrentDirectory cwd(config.directory()); // holds no qmod.so
    LogCapture log;

    EXPECT_EQ(iFindAndLoadLib(qmodModule()), 1);
    EXPECT_EQ(qmodFunctionList(), nullptr);
    EXPECT_FALSE(qmodModule().IsLoaded());
    EXPECT_EQ(log.texts(wxLOG_Message).size(), 2u);
    unsetenv("QMOD_LIBRARY");
}

struct VettingCase
{
    const char* name;
    const char* config;
    const char* module;
    int result;
    wxLogLevel level; // of the record that must appear
    std::string record;
    int extensionCount;    // when accepted
    bool finalised = true; // false: C_Initialize failed, there is nothing to finalise
    bool recordIsPrefix = false;
};

KORVANTA_PRINT_AS_NAME(VettingCase)

class iLoadLibVetting : public ::testing::TestWithParam<VettingCase>
{
};

TEST_P(iLoadLibVetting, resultRecordAndState)
{
    const VettingCase& c = GetParam();
    StandinConfig config;
    config.write(c.config);
    LogCapture log;
    wxDynamicLibrary handle;
    CK_FUNCTION_LIST_PTR list = nullptr;

    EXPECT_EQ(iLoadLib(handle, list, standinPath(c.module)), c.result);

    EXPECT_TRUE(c.recordIsPrefix ? log.hasPrefix(c.level, c.record) : log.has(c.level, c.record)) << log.dump();
    if (c.result == 0)
    {
        EXPECT_NE(list, nullptr);
        EXPECT_TRUE(handle.IsLoaded());
        EXPECT_EQ(qmodExtensions().count, c.extensionCount);
    }
    else
    {
        EXPECT_EQ(list, nullptr);
        EXPECT_FALSE(handle.IsLoaded());
    }
    // Whatever the outcome, a library that was initialised was finalised again.
    if (c.finalised)
        config.expectBalanced();
}

INSTANTIATE_TEST_SUITE_P(
    Modules, iLoadLibVetting,
    ::testing::Values(
        VettingCase{"makers", "", "qmod.so", 0, wxLOG_Message, "Loading module at " + standinPath(), 15},
        VettingCase{"cryptoki220_acceptedWithWarning", "cryptoki=2.20", "qmod.so", 0, wxLOG_Warning,
                    "PKCS#11 version is old: 20", 15},
        VettingCase{"cryptoki30_rejected", "cryptoki=3.0", "qmod.so", 2, wxLOG_Error,
                    "PKCS#11 version is not supported.", 0},
        VettingCase{"makers15_tooOld", "library_version=1.5", "qmod.so", 2, wxLOG_Error,
                    "qMOD library version too old.", 0},
        VettingCase{"makers15_loadFailedWithVendorCode", "library_version=1.5", "qmod.so", 2, wxLOG_Error,
                    "Library load failed 80000000", 0},
        VettingCase{"makers09_tooOld", "library_version=0.9", "qmod.so", 2, wxLOG_Error,
                    "qMOD library version too old.", 0},
        VettingCase{"makers20_accepted", "library_version=2.0", "qmod.so", 0, wxLOG_Message,
                    "Loading module at " + standinPath(), 15},
        VettingCase{"initializeFails", "fail_C_Initialize=0x6", "qmod.so", 2, wxLOG_Error, "C_Initialize failed 6", 0,
                    false},
        VettingCase{"getInfoFails", "fail_C_GetInfo=0x5", "qmod.so", 2, wxLOG_Error, "Library load failed 5", 0},
        VettingCase{"makersWithoutReadLogEntries", "", "qmod-no-bReadLogEntries.so", 3, wxLOG_Error,
                    "Function not found: 8", 0},
        VettingCase{"otherMaker_acceptedWithoutExtensions", "manufacturer=Other Maker", "qmod-no-bReadLogEntries.so", 0,
                    wxLOG_Message, "Library manufacturer: Other Maker" + std::string(32 - 11, ' '), 0},
        VettingCase{"otherMakerMissingSymbol_toolkitRecord", "manufacturer=Other Maker", "qmod-no-bReadLogEntries.so",
                    0, wxLOG_Error, "Couldn't find symbol 'bReadLogEntries' in a dynamic library", 0, true, true},
        VettingCase{"missingFile", "", "no-such-module.so", 1, wxLOG_Message,
                    "Loading module at " + standinPath("no-such-module.so"), 0}),
    [](const ::testing::TestParamInfo<VettingCase>& info) { return std::string(info.param.name); });

TEST(iLoadLib, fileThatIsNoLibrary_result1)
{
    StandinConfig config;
    const std::string path = config.directory() + "/text.so";
    std::ofstream(path) << "not a shared object\n";
    LogCapture log;
    wxDynamicLibrary handle;
    CK_FUNCTION_LIST_PTR list = nullptr;

    EXPECT_EQ(iLoadLib(handle, list, path), 1);
    EXPECT_EQ(list, nullptr);
    EXPECT_FALSE(handle.IsLoaded());
}

TEST(iLoadLib, libraryWithoutFunctionList_result1)
{
    // The C++ runtime is a real library that exports no C_GetFunctionList.
    LogCapture log;
    wxDynamicLibrary handle;
    CK_FUNCTION_LIST_PTR list = nullptr;
    EXPECT_EQ(iLoadLib(handle, list, "libstdc++.so.6"), 1);
    EXPECT_EQ(list, nullptr);
}
