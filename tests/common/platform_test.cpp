/*
 * Checks where the platform functions place the data, resource, module and locale folders, and how
 * the data folder is created, with which modes, and when that fails. The data cases change the
 * process's environment or umask through scope objects that last for one test, and work in
 * temporary folders. The installed layout depends on the running executable's own path, so that
 * test copies this program into a made-up prefix and starts it with a variable set. The copy's
 * main sees the variable, prints the three folders and ends, and the test searches that output.
 */
#include "common/buildconfig.h"
#include "common/platform.h"

#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

// The umask belongs to the whole process, so it must be put back for later tests. umask() returns
// the mask it replaces, so one call in the constructor both sets the new one and saves the old.
class UmaskScope
{
public:
    explicit UmaskScope(mode_t mask) : m_old(umask(mask)) {}
    ~UmaskScope() { umask(m_old); }

private:
    mode_t m_old;
};

std::string Str(const wxString& s)
{
    return std::string(s.utf8_str());
}

// The mask keeps the nine read, write and execute bits (0777) and drops set-uid, set-gid and
// sticky, so a folder that inherits set-gid from its parent still compares equal.
fs::perms Mode(const fs::path& p)
{
    return fs::status(p).permissions() & fs::perms::all;
}

struct DataHomeCase
{
    // Becomes the end of the test's name, as in
    // Environment/DataDirectoryTable.followsXdgDataHome/unset, so it must be unique and hold only
    // letters, digits or underscores.
    const char* name;
    // No value means the variable is not set at all, which is a different case from an empty
    // string.
    std::optional<std::string> xdgDataHome;
    const char* expected; // relative to $HOME unless absolute
};

KORVANTA_PRINT_AS_NAME(DataHomeCase)

class DataDirectoryTable : public ::testing::TestWithParam<DataHomeCase>
{
};

TEST_P(DataDirectoryTable, followsXdgDataHome)
{
    // A fixed home makes the fallback path the same on every machine.
    const testutil::EnvVar home("HOME", "/home/tester");
    const testutil::EnvVar data("XDG_DATA_HOME", GetParam().xdgDataHome);
    EXPECT_EQ(Str(platform::dataDirectory()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, DataDirectoryTable,
    ::testing::Values(DataHomeCase{"set", "/data/home", "/data/home/Korvanta Signer"},
                      DataHomeCase{"unset", std::nullopt, "/home/tester/.local/share/Korvanta Signer"},
                      // XDG: an empty or relative value is invalid and ignored.
                      DataHomeCase{"empty", "", "/home/tester/.local/share/Korvanta Signer"},
                      DataHomeCase{"relative", "rel/data", "/home/tester/.local/share/Korvanta Signer"}),
    [](const ::testing::TestParamInfo<DataHomeCase>& info) { return std::string(info.param.name); });

TEST(EnsureDataDirectory, existingDirectory_isUsedUnchanged)
{
    const testutil::TempDir tmp;
    const fs::path dir = tmp / "Korvanta Signer";
    fs::create_directory(dir);
    // 0700 differs from the 0777 that a newly made data folder is expected to have, so a mode
    // reset on an existing folder would show.
    fs::permissions(dir, fs::perms::owner_all);
    testutil::WriteFile(dir / "korvanta-signer-2024-03-05.log", "kept\n");

    EXPECT_TRUE(platform::ensureDataDirectory(wxString(dir.string())));
    EXPECT_EQ(Mode(dir), fs::perms::owner_all);
    EXPECT_EQ(testutil::ReadFile(dir / "korvanta-signer-2024-03-05.log"), "kept\n");
}

TEST(EnsureDataDirectory, missingDataHome_isCreatedPrivateAndFolderOpen)
{
    // With no umask the modes seen are those asked for; under the common 022, a folder made with
    // 0777 would end up as 0755.
    const UmaskScope noMask(0);
    const testutil::TempDir tmp;
    const fs::path dataHome = tmp / "fresh" / "share";
    const fs::path dir = dataHome / "Korvanta Signer";

    EXPECT_TRUE(platform::ensureDataDirectory(wxString(dir.string())));
    // Two levels are missing above the data folder: the one checked here must be closed to others,
    // while only the last folder is open to all.
    EXPECT_EQ(Mode(dataHome), fs::perms::owner_all);
    EXPECT_EQ(Mode(dir), fs::perms::all);
}

TEST(EnsureDataDirectory, blockedByRegularFiles_failsAndCreatesNothing)
{
    const testutil::TempDir tmp;
    testutil::WriteFile(tmp / "file", "x");
    // The regular file stands in turn as the folder's parent, as its grandparent and as the folder
    // itself.
    for (const fs::path& dir :
         {tmp / "file" / "Korvanta Signer", tmp / "file" / "share" / "Korvanta Signer", tmp / "file"})
        EXPECT_FALSE(platform::ensureDataDirectory(wxString(dir.string()))) << dir;
    EXPECT_EQ(testutil::ReadFile(tmp / "file"), "x");
    // The one entry left is the file itself, so no partial folder was made beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(ResourcesDirectory, inBuildTree_isFolderOfExecutable)
{
    EXPECT_EQ(fs::path(Str(platform::resourcesDirectory())), fs::read_symlink("/proc/self/exe").parent_path());
    // The module library, too, is looked for beside the executable.
    EXPECT_EQ(fs::path(Str(platform::moduleDirectory())), fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(fs::path(Str(platform::localeDirectory())), fs::read_symlink("/proc/self/exe").parent_path() / "locale");
}

TEST(ResourcesDirectory, installedLayout_isShareFolder)
{
    const testutil::TempDir prefix;
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "korvanta-signer");
    const fs::path copy = prefix / "bin" / "probe";
    // It has to be a real copy: /proc/self/exe resolves a symbolic link to its target, so a linked
    // program would still find itself in the build tree.
    fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);

    const std::string command = "KORVANTA_PRINT_RESOURCES=1 '" + copy.string() + "' 2>&1";
    const std::string output = testutil::RunCapture(command);
    // The brackets are part of the searched text, so a longer path that merely contains the
    // expected one does not match.
    EXPECT_NE(output.find("resources=[" + (prefix / "share" / "korvanta-signer").string() + "]"), std::string::npos)
        << output;
    // An architecture's file lies in the library folder, never under share/.
    EXPECT_NE(output.find(std::string("module=[") + KORVANTA_INSTALLED_MODULE_DIR + "]"), std::string::npos) << output;
    EXPECT_NE(output.find("locale=[" + (prefix / "share" / "locale").string() + "]"), std::string::npos) << output;
}

} // namespace

// A copy of this program run from <prefix>/bin (installedLayout_isShareFolder)
// only prints what it found.
int main(int argc, char** argv)
{
    // Tested before GoogleTest starts, so the copy runs no tests; otherwise it would reach the
    // installed-layout test and start a further copy of itself.
    if (std::getenv("KORVANTA_PRINT_RESOURCES"))
    {
        std::printf("resources=[%s]\n", Str(platform::resourcesDirectory()).c_str());
        std::printf("module=[%s]\n", Str(platform::moduleDirectory()).c_str());
        std::printf("locale=[%s]\n", Str(platform::localeDirectory()).c_str());
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
