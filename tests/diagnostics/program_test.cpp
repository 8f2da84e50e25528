// The programs the report starts (xdg-mime): only from the system's folders,
// whatever PATH and working folder the signer was started with; with the
// system's PATH, no standard input and nothing of ours beyond standard
// output and error.

#include "diagnostics/program.h"

#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Where the fixture keeps a descriptor open without close-on-exec, as a
// library of the process might.
constexpr int kHeldDescriptor = 100;

struct ProgramCase
{
    const char* name;
    std::vector<std::string> args;
    bool started;
    int exitStatus;
    std::string output;
};

KORVANTA_PRINT_AS_NAME(ProgramCase)

// A PATH whose first folders are the working folder (an empty entry and ".")
// and a folder of planted programs, both holding a "printenv" and a
// "readlink" that say "planted".
class RunProgramTest : public ::testing::TestWithParam<ProgramCase>
{
protected:
    void SetUp() override
    {
        for (const char* name : {"printenv", "readlink", "cat"})
        {
            for (const fs::path& folder : {m_planted.path(), m_workingFolder.path()})
            {
                const fs::path program = folder / name;
                std::ofstream(program) << "#!/bin/sh\necho planted\n";
                fs::permissions(program, fs::perms::owner_all);
            }
        }
        m_oldFolder = fs::current_path();
        fs::current_path(m_workingFolder.path());
        const int held = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::dup2(held, kHeldDescriptor), kHeldDescriptor);
        ::close(held);
    }

    void TearDown() override
    {
        ::close(kHeldDescriptor);
        fs::current_path(m_oldFolder);
    }

    testutil::TempDir m_planted;
    testutil::TempDir m_workingFolder;
    testutil::EnvVar m_path{"PATH", ":.:" + m_planted.str() + ":/usr/bin:/bin"};
    fs::path m_oldFolder;
};

TEST_P(RunProgramTest, systemProgramOnlyWithTheSystemPathAndOnlyStandardDescriptors)
{
    const ProgramCase& c = GetParam();
    const diagnostics::ProgramResult result =
        diagnostics::RunProgram(c.args, std::chrono::seconds(20), [] { return false; });
    EXPECT_EQ(result.started, c.started);
    if (!c.started)
        return;
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunProgramTest,
    ::testing::Values(ProgramCase{"plantedInPathAndWorkingFolder_theSystemOneRunsWithTheSystemPath",
                                  {"printenv", "PATH"},
                                  true,
                                  0,
                                  "/usr/bin:/bin\n"},
                      // readlink fails on a descriptor that is not open in it.
                      ProgramCase{"descriptorHeldWithoutCloseOnExec_notInherited",
                                  {"readlink", "/proc/self/fd/" + std::to_string(kHeldDescriptor)},
                                  true,
                                  1,
                                  ""},
                      ProgramCase{"standardInput_isEmpty", {"cat"}, true, 0, ""},
                      ProgramCase{"aPathInsteadOfAName_notStarted", {"/usr/bin/printenv", "PATH"}, false, 0, ""},
                      ProgramCase{"relativePath_notStarted", {"./printenv", "PATH"}, false, 0, ""},
                      ProgramCase{"notInTheSystemsFolders_notStarted", {"korvanta-no-such-program"}, false, 0, ""}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

} // namespace
