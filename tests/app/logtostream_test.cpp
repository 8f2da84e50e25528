#include "app/korvantasignerapp.h"
#include "app/logtostream.h"

#include "tests/common/logcapture.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <wx/thread.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

struct Line
{
    std::string time; // "HH:MM:SS"
    unsigned long elapsed = 0;
    unsigned long thread = 0;
    std::string rest; // level tag and message
};

class LogToStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { m_log = new LogToStream(OpenLogFile(wxString(m_path.string()))); }

    void TearDown() override
    {
        CloseLog();
        wxLog::SetLogLevel(wxLOG_Info);
        EXPECT_TRUE(m_previous.records().empty()) << "a record was passed on to the previous target";
    }

    void CloseLog()
    {
        delete m_log;
        m_log = nullptr;
    }

    std::string Content() const { return testutil::ReadFile(m_path); }

    std::vector<Line> Lines() const
    {
        // Fields in order with nothing between them; the message runs to the
        // line end.
        static const std::string form = R"(^(([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]):([0-9]+) T:([0-9]+) (.*)$)";
        std::vector<Line> lines;
        std::istringstream in(Content());
        for (std::string text; std::getline(in, text);)
        {
            const auto m = testutil::MatchGroups(form, text);
            if (!m)
            {
                ADD_FAILURE() << "malformed line: " << text;
                continue;
            }
            lines.push_back({(*m)[1], std::stoul((*m)[3]), std::stoul((*m)[4]), (*m)[5]});
        }
        return lines;
    }

    std::vector<std::string> Rests() const
    {
        std::vector<std::string> rests;
        for (const Line& line : Lines())
            rests.push_back(line.rest);
        return rests;
    }

    // The application object is the module layer's log target; it is used
    // here without running, as the module layer sees it.
    KorvantaSigner m_app;
    // Stands for the target that was active before the file log: it must
    // never see a record while the file log is active.
    testutil::LogCapture m_previous;
    testutil::TempDir m_dir;
    std::filesystem::path m_path = m_dir / "run.log";
    LogToStream* m_log = nullptr;
};

unsigned long CurrentThread()
{
    return static_cast<unsigned long>(wxThread::GetCurrentId());
}

struct LevelCase
{
    wxLogLevel level;
    const char* tag;
};

class LogToStreamLevels : public LogToStreamTest, public ::testing::WithParamInterface<LevelCase>
{
};

TEST_P(LogToStreamLevels, lineHasTimeElapsedThreadTagAndMessage)
{
    // Debug, trace and the other levels never pass the application's
    // threshold; they are let through here to see their tags.
    wxLog::SetLogLevel(wxLOG_Max);
    const std::string before = std::string(wxDateTime::Now().Format("%H:%M:%S").utf8_str());
    wxLogGeneric(GetParam().level, "text %d", 42);
    const wxDateTime now = wxDateTime::Now();
    const std::string after = std::string(now.Format("%H:%M:%S").utf8_str());
    // wxDateTime::Now() reads the coarse clock, which may lag the record's
    // millisecond time stamp by a few milliseconds across a second boundary.
    const std::string lagging = std::string((now + wxTimeSpan::Second()).Format("%H:%M:%S").utf8_str());

    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].time == before || lines[0].time == after || lines[0].time == lagging)
        << lines[0].time << " not in " << before << ".." << lagging;
    EXPECT_EQ(lines[0].thread, CurrentThread());
    EXPECT_EQ(lines[0].rest, std::string(GetParam().tag) + "text 42");
}

INSTANTIATE_TEST_SUITE_P(Tags, LogToStreamLevels,
                         ::testing::Values(LevelCase{wxLOG_Error, "(E): "}, LevelCase{wxLOG_Warning, "(W): "},
                                           LevelCase{wxLOG_Message, "(M): "}, LevelCase{wxLOG_Status, ""},
                                           LevelCase{wxLOG_Info, "(I): "}, LevelCase{wxLOG_Debug, "(D): "},
                                           LevelCase{wxLOG_Trace, "(T): "}, LevelCase{wxLOG_Progress, ""},
                                           LevelCase{wxLOG_User + 1, ""}));

TEST_F(LogToStreamTest, statusRecord_hasNoTagBetweenThreadAndMessage)
{
    wxLogStatus("Ready");
    EXPECT_EQ(Rests(), std::vector<std::string>{"Ready"});
}

TEST_F(LogToStreamTest, elapsedField_measuresTimeSinceLastWrite)
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    // The pauses are what is measured, not waits for a state. A busy machine
    // only lengthens the time between the records, so each field is held
    // against the time the test itself saw pass around the records, never
    // against a fixed figure from above.
    const auto ms = [](Clock::duration d) {
        return static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::this_thread::sleep_for(120ms);
    const auto beforeFirst = Clock::now();
    wxLogMessage("first");
    const auto afterFirst = Clock::now();
    wxLogMessage("second");
    const auto afterSecond = Clock::now();
    std::this_thread::sleep_for(250ms);
    wxLogMessage("third");
    const auto afterThird = Clock::now();

    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_GE(lines[0].elapsed, 120u) << "the first record counts from the target's creation";
    EXPECT_LE(lines[1].elapsed, ms(afterSecond - beforeFirst) + 1) << "the second counts from the first";
    EXPECT_GE(lines[2].elapsed, 250u);
    EXPECT_LE(lines[2].elapsed, ms(afterThird - afterFirst) + 1) << "the third counts from the second";
}

TEST_F(LogToStreamTest, eachRecord_isInTheFileBeforeTheCallReturns)
{
    for (int i = 0; i < 3; ++i)
    {
        wxLogMessage("record %d", i);
        const std::vector<std::string> rests = Rests();
        ASSERT_EQ(rests.size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(rests.back(), "(M): record " + std::to_string(i));
    }
}

TEST_F(LogToStreamTest, text_isUtf8WithoutBomAndPlatformLineEnds)
{
    wxLogWarning("%s", wxString::FromUTF8("Gr\xc3\xbc\xc3\x9f"
                                          "e \xe2\x82\xac \xf0\x9d\x84\x9e\nnext"));
    const std::string content = Content();
    ASSERT_GE(content.size(), 3u);
    EXPECT_NE(content.substr(0, 3), "\xef\xbb\xbf");
    const std::string tail = "(W): Gr\xc3\xbc\xc3\x9f"
                             "e \xe2\x82\xac \xf0\x9d\x84\x9e\nnext\n";
    ASSERT_GE(content.size(), tail.size());
    EXPECT_EQ(content.substr(content.size() - tail.size()), tail);
}

TEST_F(LogToStreamTest, workerRecord_reachesFileWhenUiThreadFlushes)
{
    unsigned long worker = 0;
    std::thread([&worker] {
        worker = CurrentThread();
        wxLogWarning("from the worker");
    }).join();
    // Records of other threads wait in wxLog's queue for the UI thread.
    EXPECT_TRUE(Lines().empty());

    wxLog::FlushActive();

    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rest, "(W): from the worker");
    EXPECT_EQ(lines[0].thread, worker);
    EXPECT_NE(lines[0].thread, CurrentThread());
}

TEST_F(LogToStreamTest, destruction_keepsFileAndRestoresPreviousTarget)
{
    wxLogMessage("kept");
    CloseLog();

    EXPECT_EQ(wxLog::GetActiveTarget(), &m_previous);
    EXPECT_EQ(Rests(), std::vector<std::string>{"(M): kept"});
    wxLogMessage("after");
    EXPECT_EQ(m_previous.records().size(), 1u);
    m_previous.clear();
}

TEST_F(LogToStreamTest, moduleLog_writesPercentSignsUnchanged)
{
    m_app.log(meridian::LogInfo, "100% %s %d %n %%");
    EXPECT_EQ(Rests(), std::vector<std::string>{"(I): 100% %s %d %n %%"});
}

TEST_F(LogToStreamTest, moduleLevels_mapOntoToolkitLevels)
{
    for (int level : {10, 20, 29, 30, 35, 40, 50, 60})
        m_app.log(level, "level " + std::to_string(level));

    EXPECT_EQ(Rests(), (std::vector<std::string>{"(I): level 30", "(I): level 35", "(W): level 40", "(E): level 50",
                                                 "(I): level 60"}));
}

TEST_F(LogToStreamTest, moduleLogFormatted_fitsUpTo2047Characters)
{
    const std::string fits(2047, 'a');
    const std::string tooLong(2048, 'b');
    m_app.logFormatted(meridian::LogWarning, "%s", fits.c_str());
    m_app.logFormatted(meridian::LogWarning, "%s", tooLong.c_str());
    m_app.logFormatted(meridian::LogWarning, "%s", "");
    m_app.logFormatted(meridian::LogWarning, "slot %lu rv 0x%08lX", 3ul, 0xA0ul);

    EXPECT_EQ(Rests(), (std::vector<std::string>{"(W): " + fits, "(E): log printbuf too small.",
                                                 "(E): log printbuf too small.", "(W): slot 3 rv 0x000000A0"}));
}

// The run's log file is close-on-exec from the start (no program the signer
// starts holds it open) and starts empty; one that cannot be opened gives an
// error record and a stream that writes nothing.
TEST(OpenLogFile, closeOnExecAndEmpty_orAnErrorRecord)
{
    const testutil::TempDir dir;
    const std::filesystem::path path = dir / "run.log";
    testutil::WriteFile(path, "an earlier run\n");
    const std::unique_ptr<wxFileOutputStream> stream(OpenLogFile(wxString(path.string())));
    ASSERT_TRUE(stream->IsOk());
    EXPECT_NE(fcntl(stream->GetFile()->fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(testutil::ReadFile(path), "");

    const testutil::LogCapture capture;
    const std::string missing = (dir / "missing" / "run.log").string();
    const std::unique_ptr<wxFileOutputStream> none(OpenLogFile(wxString(missing)));
    EXPECT_FALSE(none->IsOk());
    EXPECT_TRUE(capture.hasPrefix(wxLOG_Error, "Cannot open the log file '" + missing + "'"));
}

// A disk that is full: every write fails, and the stream reports that failure
// through wxLog, that is, back into the file log itself.
TEST(LogToStreamFailingFile, failedWrites_neitherRecurseNorReachTheCaller)
{
    const testutil::LogCapture previous;
    {
        LogToStream log(new wxFileOutputStream("/dev/full"));
        wxLogMessage("first");
        wxLogError("second");
    }
    EXPECT_TRUE(previous.records().empty());
}

} // namespace
