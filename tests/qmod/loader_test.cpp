#include "qmod-shared-lib/src/qmod.h"
#include "tests/qmod/standin.h"

#include <wx/dynlib.h>
#include <wx/filefn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

using testutil::LogCapture;
using testutil::ScopedEnv;
using testutil::StandinConfig;
using testutil::standinPath;

namespace {

// Streams the whole source buffer in one insertion. Both streams close on return, so the copy is
// complete on disk before the caller has it loaded.
void copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// Holds a working directory for one scope. The directory belongs to the whole process, so without
// the restore in the destructor later tests would run in this case's folder.
class CurrentDirectory
{
public:
    // m_previous is initialised before the body runs, so it holds the old directory and not the
    // new one.
    explicit CurrentDirectory(const std::string& dir) : m_previous(wxGetCwd()) { wxSetWorkingDirectory(dir); }
    ~CurrentDirectory() { wxSetWorkingDirectory(m_previous); }

private:
    wxString m_previous;
};

} // namespace

// Where the library lies in the case's folder, and what the folder holds.
enum class Planted
{
    Nothing,
    StandinAsVendor, // the stand-in as <folder>/vendor.so
    StandinAsQmod,   // the stand-in as <folder>/qmod.so
    MarkerAsQmod,    // a library whose constructor leaves a marker file, as <folder>/qmod.so
};

// One search, described by what it starts from and what it must try. The list of paths also gives
// the number of attempts expected; all but the last must be NotLoadable, and the last carries the
// result.
struct SearchCase
{
    const char* name;
    // Unset and empty are different cases: nullopt leads to the module beside the executable,
    // while an empty string counts as a place that is tried and logged.
    std::optional<std::string> variable; // QMOD_LIBRARY, "<dir>" standing for the case's folder; unset without
    Planted planted;
    QmodLoad result;
    std::vector<std::string> loading; // the "Loading module at" paths, in order; "<dir>" as above
};

KORVANTA_PRINT_AS_NAME(SearchCase)

std::string inFolder(std::string text, const std::string& dir)
{
    const std::string placeholder = "<dir>";
    // Each round searches from the start again, so the folder's own path must not contain the
    // placeholder or the loop would not end. With the folder /tmp/a, "<dir>/vendor" becomes
    // "/tmp/a/vendor"; "qmod.so" has no placeholder and comes back unchanged.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
        text.replace(at, placeholder.size(), dir);
    return text;
}

class iFindAndLoadLibSearch : public testutil::FreshModuleLayer, public ::testing::WithParamInterface<SearchCase>
{
};

// The working directory is always the case's folder: whatever lies there
// must never be opened.
TEST_P(iFindAndLoadLibSearch, triesTheModuleFolderThenTheBareNameNeverTheWorkingDirectory)
{
    const SearchCase& c = GetParam();
    StandinConfig config;
    const std::string dir = config.directory();
    const std::string marker = dir + "/opened";
    // Has to be set before the search, because the planted library reads it in its constructor, at
    // the moment it is opened.
    ScopedEnv markerVariable("KORVANTA_PLANTED_MARKER", marker);
    switch (c.planted)
    {
    case Planted::StandinAsVendor:
        copyFile(standinPath(), dir + "/vendor.so");
        break;
    case Planted::StandinAsQmod:
        copyFile(standinPath(), dir + "/qmod.so");
        break;
    case Planted::MarkerAsQmod:
        // Takes the name the search falls back to, so a lookup in the working directory would open
        // this file and leave the marker.
        copyFile(standinPath("planted_qmod.so"), dir + "/qmod.so");
        break;
    case Planted::Nothing:
        break;
    }
    ScopedEnv variable("QMOD_LIBRARY",
                       c.variable ? std::optional<std::string>(inFolder(*c.variable, dir)) : std::nullopt);
    // Declared after config, so the previous directory is restored before config is destroyed.
    CurrentDirectory cwd(dir);
    LogCapture log;

    std::vector<QmodLoadAttempt> attempts;
    EXPECT_EQ(iFindAndLoadLib(qmodModule(), &attempts), c.result);

    std::vector<std::string> expected;
    for (const std::string& path : c.loading)
        expected.push_back("Loading module at " + inFolder(path, dir));
    // Keeps only the records that name a path, since other messages may be logged in between.
    // Comparing whole vectors then checks the order and the number of attempts as well as the
    // paths.
    std::vector<std::string> seen;
    for (const std::string& text : log.texts(wxLOG_Message))
        if (text.rfind("Loading module at ", 0) == 0)
            seen.push_back(text);
    EXPECT_EQ(seen, expected) << log.dump();
    // Each place tried is handed back with its result, the last one the search's.
    ASSERT_EQ(attempts.size(), c.loading.size());
    // The sizes were asserted equal first, so indexing c.loading is within bounds. With two
    // attempts, index 0 must be NotLoadable and index 1 must equal the case's result.
    for (size_t i = 0; i < attempts.size(); ++i)
    {
        EXPECT_EQ(attempts[i].path, inFolder(c.loading[i], dir));
        EXPECT_EQ(attempts[i].result, i + 1 == attempts.size() ? c.result : QmodLoad::NotLoadable);
    }
    // The remembered result, the library handle and the function list have to agree: after a
    // failed search the handle is unloaded and the list is null.
    EXPECT_EQ(qmodLoadResult(), c.result);
    EXPECT_EQ(qmodModule().IsLoaded(), c.result == QmodLoad::Loaded);
    EXPECT_EQ(qmodFunctionList() != nullptr, c.result == QmodLoad::Loaded);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a library in the working directory was opened";
}

// The path is logged and handed back as given, so the file vendor.so shows up as "<dir>/vendor".
// Where the variable's path fails, the second attempt is the bare "qmod.so"; a name without a
// slash is left to the dynamic linker's search path, which is why the file of that name in the
// working directory must not satisfy it.
INSTANTIATE_TEST_SUITE_P(Cases, iFindAndLoadLibSearch,
                         ::testing::Values(SearchCase{"noVariable_moduleBesideExecutable",
                                                      std::nullopt,
                                                      Planted::Nothing,
                                                      QmodLoad::Loaded,
                                                      {standinPath()}},
                                           SearchCase{"variableWithoutExtension_getsLibrarySuffix",
                                                      "<dir>/vendor",
                                                      Planted::StandinAsVendor,
                                                      QmodLoad::Loaded,
                                                      {"<dir>/vendor"}},
                                           SearchCase{"variableNamesMissingFile_bareNameNotTheWorkingDirectory",
                                                      "<dir>/nowhere/qmod.so",
                                                      Planted::StandinAsQmod,
                                                      QmodLoad::NotLoadable,
                                                      {"<dir>/nowhere/qmod.so", "qmod.so"}},
                                           SearchCase{"emptyVariable_failsWithoutLoadingTheProgram",
                                                      "",
                                                      Planted::Nothing,
                                                      QmodLoad::NotLoadable,
                                                      {"", "qmod.so"}},
                                           SearchCase{"libraryPlantedInWorkingDirectory_neverOpened",
                                                      "<dir>/nowhere/qmod.so",
                                                      Planted::MarkerAsQmod,
                                                      QmodLoad::NotLoadable,
                                                      {"<dir>/nowhere/qmod.so", "qmod.so"}}),
                         [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

class iFindAndLoadLibBesideExecutable : public testutil::FreshModuleLayer
{
};

TEST_F(iFindAndLoadLibBesideExecutable, makersModuleBesideExecutable_allExtensionsAndLeftFinalised)
{
    StandinConfig config;
    ScopedEnv variable("QMOD_LIBRARY", std::nullopt);
    LogCapture log;

    // Leaves out the list of attempts, which is optional.
    ASSERT_EQ(iFindAndLoadLib(qmodModule()), QmodLoad::Loaded);

    ASSERT_FALSE(log.records().empty());
    EXPECT_EQ(log.records().front().level, wxLOG_Message);
    EXPECT_EQ(qmodExtensions().count, 15);
    // The count alone would not show an empty slot, so each entry is checked too.
    for (void* entry : qmodExtensions().entry)
        EXPECT_NE(entry, nullptr);
    // The loader leaves the library finalised: device operations initialise it themselves.
    config.expectBalanced();
    // An initialised library would answer CKR_CRYPTOKI_ALREADY_INITIALIZED, so CKR_OK confirms
    // that the loader finalised it. The balance is checked before this call, which adds to the
    // counters itself.
    EXPECT_EQ(qmodFunctionList()->C_Initialize(nullptr), static_cast<CK_RV>(CKR_OK));
    qmodFunctionList()->C_Finalize(nullptr);
}

// One library put through iLoadLib. A case looks for a single record, so a load that must leave
// two records appears as two cases with the same configuration, as with library version 1.5.
struct VettingCase
{
    const char* name;
    const char* config;
    const char* module;
    QmodLoad result;
    wxLogLevel level; // of the record that must appear
    std::string record;
    int extensionCount; // when accepted
    // What the module went through: initialised and finalised again (the
    // default), turned away before it was initialised, or its C_Initialize
    // failed (there is nothing to finalise).
    enum class Afterwards
    {
        Finalised,
        NeverInitialised,
        // The test checks no counters for this outcome, since C_Initialize was called with no
        // C_Finalize to match it.
        InitializeFailed,
    } afterwards = Afterwards::Finalised;
    // For records whose ending is added by the toolkit or the system and so cannot be compared in
    // full.
    bool recordIsPrefix = false;
};

KORVANTA_PRINT_AS_NAME(VettingCase)

class iLoadLibVetting : public testutil::FreshModuleLayer, public ::testing::WithParamInterface<VettingCase>
{
};

TEST_P(iLoadLibVetting, resultRecordAndState)
{
    const VettingCase& c = GetParam();
    StandinConfig config;
    // Comes before the load because iLoadLib itself initialises the library and asks for its
    // information, which is where these settings take effect.
    config.write(c.config);
    LogCapture log;
    // Local handle and list, so the checks below see what this call did to its own output
    // arguments. The extension table is still the shared one.
    wxDynamicLibrary handle;
    CK_FUNCTION_LIST_PTR list = nullptr;

    EXPECT_EQ(iLoadLib(handle, list, standinPath(c.module)), c.result);

    EXPECT_TRUE(c.recordIsPrefix ? log.hasPrefix(c.level, c.record) : log.has(c.level, c.record)) << log.dump();
    if (c.result == QmodLoad::Loaded)
    {
        EXPECT_NE(list, nullptr);
        EXPECT_TRUE(handle.IsLoaded());
        EXPECT_EQ(qmodExtensions().count, c.extensionCount);
    }
    else
    {
        // A library that was opened and then refused must be unloaded again, with no list left
        // pointing into it.
        EXPECT_EQ(list, nullptr);
        EXPECT_FALSE(handle.IsLoaded());
    }
    // Whatever the outcome, a library that was initialised was finalised again.
    if (c.afterwards == VettingCase::Afterwards::Finalised)
    {
        config.expectBalanced();
    }
    else if (c.afterwards == VettingCase::Afterwards::NeverInitialised)
    {
        // No counter at all means that none of the counted functions was reached.
        EXPECT_TRUE(config.counters().empty()) << "initialised although turned away first";
    }
}

// A Cryptoki version of 3.0 is refused before C_Initialize, but the library version only after it,
// so the 1.5 and 0.9 cases still expect a balanced finalise. Codes are logged in hexadecimal
// without a prefix: 0x6 appears as "6". The manufacturer field is 32 characters padded with
// blanks, so the 11 characters of "Other Maker" are followed by 21 spaces. The module lacking
// bReadLogEntries is refused under the default manufacturer, yet accepted with no extensions under
// another.
INSTANTIATE_TEST_SUITE_P(
    Modules, iLoadLibVetting,
    ::testing::Values(
        VettingCase{"makers", "", "qmod.so", QmodLoad::Loaded, wxLOG_Message, "Loading module at " + standinPath(), 15},
        VettingCase{"cryptoki220_acceptedWithWarning", "cryptoki=2.20", "qmod.so", QmodLoad::Loaded, wxLOG_Warning,
                    "PKCS#11 version is old: 20", 15},
        VettingCase{"cryptoki30_rejected", "cryptoki=3.0", "qmod.so", QmodLoad::Refused, wxLOG_Error,
                    "PKCS#11 version is not supported.", 0, VettingCase::Afterwards::NeverInitialised},
        VettingCase{"makers15_tooOld", "library_version=1.5", "qmod.so", QmodLoad::Refused, wxLOG_Error,
                    "qMOD library version too old.", 0},
        VettingCase{"makers15_loadFailedWithVendorCode", "library_version=1.5", "qmod.so", QmodLoad::Refused,
                    wxLOG_Error, "Library load failed 80000000", 0},
        VettingCase{"makers09_tooOld", "library_version=0.9", "qmod.so", QmodLoad::Refused, wxLOG_Error,
                    "qMOD library version too old.", 0},
        VettingCase{"makers20_accepted", "library_version=2.0", "qmod.so", QmodLoad::Loaded, wxLOG_Message,
                    "Loading module at " + standinPath(), 15},
        VettingCase{"initializeFails", "fail_C_Initialize=0x6", "qmod.so", QmodLoad::Refused, wxLOG_Error,
                    "C_Initialize failed 6", 0, VettingCase::Afterwards::InitializeFailed},
        VettingCase{"getInfoFails", "fail_C_GetInfo=0x5", "qmod.so", QmodLoad::Refused, wxLOG_Error,
                    "Library load failed 5", 0},
        VettingCase{"makersWithoutReadLogEntries", "", "qmod_no_bReadLogEntries.so", QmodLoad::ExtensionMissing,
                    wxLOG_Error, "Function not found: 8", 0},
        VettingCase{"otherMaker_acceptedWithoutExtensions", "manufacturer=Other Maker", "qmod_no_bReadLogEntries.so",
                    QmodLoad::Loaded, wxLOG_Message, "Library manufacturer: Other Maker" + std::string(32 - 11, ' '),
                    0},
        VettingCase{"otherMakerMissingSymbol_toolkitRecord", "manufacturer=Other Maker", "qmod_no_bReadLogEntries.so",
                    QmodLoad::Loaded, wxLOG_Error, "Couldn't find symbol 'bReadLogEntries' in a dynamic library", 0,
                    VettingCase::Afterwards::Finalised, true},
        VettingCase{"missingFile", "", "no-such-module.so", QmodLoad::NotLoadable, wxLOG_Message,
                    "Loading module at " + standinPath("no-such-module.so"), 0,
                    VettingCase::Afterwards::NeverInitialised}),
    [](const ::testing::TestParamInfo<VettingCase>& info) { return std::string(info.param.name); });

class iLoadLibFile : public testutil::FreshModuleLayer
{
};

TEST_F(iLoadLibFile, fileThatIsNoLibrary_result1)
{
    StandinConfig config;
    const std::string path = config.directory() + "/text.so";
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the load.
    std::ofstream(path) << "not a shared object\n";
    LogCapture log;
    wxDynamicLibrary handle;
    CK_FUNCTION_LIST_PTR list = nullptr;

    EXPECT_EQ(iLoadLib(handle, list, path), QmodLoad::NotLoadable);
    EXPECT_EQ(list, nullptr);
    EXPECT_FALSE(handle.IsLoaded());
}

TEST_F(iLoadLibFile, libraryWithoutFunctionList_result1)
{
    // The C++ runtime is a real library that exports no C_GetFunctionList.
    LogCapture log;
    // Opening succeeds here, unlike with the text file, so the failure comes from the missing
    // entry point; both end in the same result.
    wxDynamicLibrary handle;
    CK_FUNCTION_LIST_PTR list = nullptr;
    EXPECT_EQ(iLoadLib(handle, list, "libstdc++.so.6"), QmodLoad::NotLoadable);
    EXPECT_EQ(list, nullptr);
}
