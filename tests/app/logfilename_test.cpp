/*
 * Checks which log file path ChooseLogFilePath picks for a directory and a start time. Each table
 * case fills a fresh temporary directory with earlier logs, asks for a path and compares it with
 * the expected name; a separate test puts a directory in the way.
 */
#include "app/logfilename.h"

#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

// The last second of 5 March: the expected names carry this date, whatever day the test runs on.
const wxDateTime kStart(5, wxDateTime::Mar, 2024, 23, 59, 59);

struct Case
{
    const char* name;
    std::vector<std::string> existing;
    std::string chosen;
};

KORVANTA_PRINT_AS_NAME(Case)

class ChooseLogFilePathTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(ChooseLogFilePathTable, firstFreeNameWins)
{
    const testutil::TempDir dir;
    for (const std::string& name : GetParam().existing)
        testutil::WriteFile(dir / name, "earlier run\n");

    const wxString path = ChooseLogFilePath(wxString(dir.path().string()), kStart);

    EXPECT_EQ(std::string(path.utf8_str()), (dir / GetParam().chosen).string());
    // Choosing a name must leave the earlier logs' content untouched.
    for (const std::string& name : GetParam().existing)
        EXPECT_EQ(testutil::ReadFile(dir / name), "earlier run\n") << name;
}

// The lowest free name is expected, not one past the highest: with the plain name and "-2" taken,
// the choice is "-1".
INSTANTIATE_TEST_SUITE_P(
    Runs, ChooseLogFilePathTable,
    ::testing::Values(
        Case{"firstRunOfTheDay", {}, "korvanta-signer-2024-03-05.log"},
        Case{"earlierDaysDoNotCount", {"korvanta-signer-2024-03-04.log"}, "korvanta-signer-2024-03-05.log"},
        Case{"secondRun", {"korvanta-signer-2024-03-05.log"}, "korvanta-signer-2024-03-05-1.log"},
        Case{"thirdRun",
             {"korvanta-signer-2024-03-05.log", "korvanta-signer-2024-03-05-1.log"},
             "korvanta-signer-2024-03-05-2.log"},
        Case{"gapIsReused",
             {"korvanta-signer-2024-03-05.log", "korvanta-signer-2024-03-05-2.log"},
             "korvanta-signer-2024-03-05-1.log"},
        Case{"firstNameFreedIsReused", {"korvanta-signer-2024-03-05-1.log"}, "korvanta-signer-2024-03-05.log"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ChooseLogFilePath, directoryOfThatName_countsAsTaken)
{
    const testutil::TempDir dir;
    // A name is taken even when no regular file holds it, so the choice moves on to "-1".
    std::filesystem::create_directory(dir / "korvanta-signer-2024-03-05.log");

    const wxString path = ChooseLogFilePath(wxString(dir.path().string()), kStart);

    EXPECT_EQ(std::string(path.utf8_str()), (dir / "korvanta-signer-2024-03-05-1.log").string());
}

} // namespace
