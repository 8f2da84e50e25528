// The Windows answers of the platform layer, as a Windows program: the
// settings store in the registry, the log's CR LF, the folders, and the
// module library never taken from the working folder.

#include "app/logtostream.h"
#include "common/platform.h"
#include "common/processguard.h"
#include "common/settings.h"
#include "qmod-shared-lib/src/qmod.h"

#include <gtest/gtest.h>
#include <wx/dynlib.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/msw/registry.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <windows.h>

namespace {

namespace fs = std::filesystem;

// A registry key of this run's own under both roots, removed at the end.
class ScratchKeys : public ::testing::Test
{
protected:
    // The process id keeps runs that overlap apart: process 4242 works under "Software\Korvanta
    // Signer test 4242". Ids are reused, so a key left by an earlier run that ended early is
    // cleared first.
    void SetUp() override
    {
        name =
            wxString::Format("Software\\Korvanta Signer test %lu", static_cast<unsigned long>(::GetCurrentProcessId()));
        TearDown();
    }
    // DeleteSelf takes the subkeys along, so the Connection key below the name goes too. The key
    // may be missing under either root, as when SetUp calls this on a fresh name.
    void TearDown() override
    {
        for (wxRegKey::StdKey root : {wxRegKey::HKCU, wxRegKey::HKLM})
        {
            wxRegKey key(root, name);
            if (key.Exists())
                key.DeleteSelf();
        }
    }
    // Creates the key if needed. An ASSERT here leaves only this helper, not the calling test,
    // which goes on with its own checks. Writing under HKLM normally needs an elevated process.
    static void put(wxRegKey::StdKey root, const wxString& key, const wxString& value, const wxString& text)
    {
        wxRegKey regKey(root, key);
        ASSERT_TRUE(regKey.Create());
        ASSERT_TRUE(regKey.SetValue(value, text));
    }
    // Reads the registry directly, past the settings layer. A missing key or value gives "(none)",
    // which keeps it apart from a value that is stored but empty.
    static wxString get(wxRegKey::StdKey root, const wxString& key, const wxString& value)
    {
        wxRegKey regKey(root, key);
        wxString text;
        if (!regKey.Exists() || !regKey.HasValue(value) || !regKey.QueryValue(value, text))
            return "(none)";
        return text;
    }
    wxString name;
};

// Both stores get the same key name and differ only in the root, HKCU or HKLM. The store is opened
// anew for each step, so a read shows what was really kept and not what one object remembers.
TEST_F(ScratchKeys, settings_userKeyOverMachineWideKey_writesGoToTheUserKeyOnly)
{
    put(wxRegKey::HKLM, name + "\\Connection", "ServerURL", "https://machine.example");
    EXPECT_EQ(settings::OpenConfig(name, name)->Read(settings::kServerUrlKey, "none"), "https://machine.example");

    EXPECT_TRUE(settings::OpenConfig(name, name)->Write(settings::kServerUrlKey, "https://user.example"));
    EXPECT_EQ(settings::OpenConfig(name, name)->Read(settings::kServerUrlKey, "none"), "https://user.example");
    EXPECT_EQ(get(wxRegKey::HKCU, name + "\\Connection", "ServerURL"), "https://user.example");
    EXPECT_EQ(get(wxRegKey::HKLM, name + "\\Connection", "ServerURL"), "https://machine.example");

    // Each store read on its own, as the origin rule reads them.
    wxString value;
    // Both stores hold ServerURL by now, with different texts, so each reader must give its own
    // root's value. The trace key was never written, and its read has to report that by returning
    // false.
    EXPECT_TRUE(settings::ReadUserValue(name, settings::kServerUrlKey, &value));
    EXPECT_EQ(value, "https://user.example");
    EXPECT_TRUE(settings::ReadMachineWideValue(name, settings::kServerUrlKey, &value));
    EXPECT_EQ(value, "https://machine.example");
    EXPECT_FALSE(settings::ReadMachineWideValue(name, settings::kModuleTraceKey, &value));
}

// Compares the names only and leaves the application's real keys untouched. The two are equal
// because the root alone tells the user's store from the machine-wide one.
TEST_F(ScratchKeys, settings_theStoreOfTheApplication_isItsNamedKey)
{
    EXPECT_EQ(settings::UserConfigFile(), "Software\\Korvanta Signer");
    EXPECT_EQ(settings::MachineWideConfigFile(), "Software\\Korvanta Signer");
}

TEST(Folders, windowsAnswers)
{
    wxString appData;
    ASSERT_TRUE(wxGetEnv("APPDATA", &appData));
    // SameAs compares the normalised paths, so a difference in spelling alone does not fail the
    // test.
    EXPECT_TRUE(wxFileName(platform::dataDirectory()).SameAs(wxFileName(appData + "\\Korvanta Signer")))
        << platform::dataDirectory();
    const wxString exeFolder = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    EXPECT_EQ(platform::resourcesDirectory(), exeFolder);
    EXPECT_EQ(platform::moduleDirectory(), exeFolder);
    EXPECT_EQ(platform::localeDirectory(), exeFolder + "\\locale");
    EXPECT_EQ(platform::libraryFileName("qmod"), "qmod.dll");
}

TEST(Log, linesEndInCrLf)
{
    const fs::path file = fs::temp_directory_path() / "korvanta-log-test.log";
    {
        // The inner scope ends the log before the file is read back and removed.
        LogToStream log(OpenLogFile(wxString(file.wstring())));
        wxLogMessage("first");
        wxLogWarning("second");
    }
    // Binary mode matters: in text mode the Windows runtime turns CR LF into LF, and the check
    // below would find no CR at all.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    fs::remove(file);
    ASSERT_NE(text.find("(M): first\r\n"), std::string::npos) << text;
    ASSERT_NE(text.find("(W): second\r\n"), std::string::npos) << text;
    // Looks at every LF in the file, whatever wrote it. The two asserts above make sure there are
    // lines to look at.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        EXPECT_EQ(text[at - 1], '\r') << "a bare LF at " << at;
}

// This program's folder holds no qmod.dll; the stand-in is planted in the
// working folder, which is never searched.
TEST(ModuleLibrary, plantedInTheWorkingFolder_isNeverLoaded)
{
    const fs::path exeFolder = fs::path(wxStandardPaths::Get().GetExecutablePath().ToStdWstring()).parent_path();
    // With a library beside the program, a load by bare name could rightly succeed, and the test
    // would say nothing about the working folder.
    ASSERT_FALSE(fs::exists(exeFolder / "qmod.dll"));
    const fs::path work = fs::temp_directory_path() / "korvanta-planted";
    fs::create_directories(work);
    // Overwrites, since a run that stopped early may have left its copy behind.
    fs::copy_file(KORVANTA_STANDIN_DLL, work / "qmod.dll", fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(work);

    wxDynamicLibrary handle;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    {
        // Silences wxWidgets' log while the loads are expected to fail. The name is tried with and
        // without its extension.
        wxLogNull quiet;
        EXPECT_EQ(iLoadLib(handle, functions, "qmod.dll"), QmodLoad::NotLoadable);
        EXPECT_EQ(iLoadLib(handle, functions, "qmod"), QmodLoad::NotLoadable);
    }
    // Asks Windows whether a module of that name is in the process, independently of what iLoadLib
    // returned.
    EXPECT_EQ(::GetModuleHandleW(L"qmod.dll"), nullptr);

    // By its path it loads: the same file, chosen on purpose.
    EXPECT_EQ(iLoadLib(handle, functions, (work / "qmod.dll").u8string()), QmodLoad::Loaded);
    // The successful load also shows that the planted file is a usable library, so the refusals
    // above came from where it lay and not from a bad copy.
    EXPECT_NE(functions, nullptr);
    // The order counts: Windows deletes neither a loaded DLL nor a process's current folder, so
    // the library is unloaded and the old folder restored before the removal.
    handle.Unload();
    fs::current_path(before);
    fs::remove_all(work);
}

} // namespace

int main(int argc, char** argv)
{
    // As the program does first thing.
    platform::HardenProcess();
    ::testing::InitGoogleTest(&argc, argv);
    // Lives until main returns, so wxWidgets stays initialised for all the tests. A failed start
    // gives 2, which differs from the 1 that RUN_ALL_TESTS returns for failed tests.
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    return RUN_ALL_TESTS();
}
