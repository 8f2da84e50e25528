#pragma once

// Helpers shared by the module-layer and device tests: the stand-in module's
// configuration and counters, and a wxLog target that keeps every record.

#include "qmod-shared-lib/src/qmod.h"
#include "qmod-shared-lib/src/qmodcontext.h"
#include "tests/common/logcapture.h"
#include "tests/common/testutil.h"

#include <wx/log.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

// The loader's result by its name in failure messages.
inline void PrintTo(QmodLoad result, std::ostream* out)
{
    static const char* const names[] = {"Loaded", "NotLoadable", "Refused", "ExtensionMissing"};
    const int value = static_cast<int>(result);
    *out << (value >= 0 && value < 4 ? names[value] : "QmodLoad?");
}

namespace testutil {

// Where the build puts every executable and module: the folder of this test.
// Read without wxWidgets, because test tables are built before it starts.
inline std::string binDirectory()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

inline std::string standinPath(const std::string& name = "qmod.so")
{
    return binDirectory() + "/" + name;
}

// Every case starts from the module layer of a fresh process: no library
// loaded, no function list, the generator unseeded. The cases of one program
// share a process when it runs whole.
class FreshModuleLayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qmodResetForTesting();
        QmodContext::resetForTesting();
    }
    void TearDown() override
    {
        qmodResetForTesting();
        QmodContext::resetForTesting();
    }
};

// Sets or unsets an environment variable for a scope.
using ScopedEnv = testutil::EnvVar;

// Writes the stand-in's configuration file and points QMOD_STANDIN_CONFIG at
// it; the counters file lies beside it.
class StandinConfig
{
public:
    StandinConfig() : m_dir("qmod"), m_variable("QMOD_STANDIN_CONFIG", path()) { write(""); }

    std::string directory() const { return m_dir.str(); }
    std::string path() const { return m_dir.str() + "/standin.conf"; }
    std::string countersPath() const { return m_dir.str() + "/counters"; }

    // Replaces the file; the counters file is always named.
    void write(const std::string& lines) const
    {
        std::ofstream out(path());
        out << "counters_file=" << countersPath() << "\n" << lines << "\n";
    }

    std::map<std::string, long> counters() const
    {
        std::map<std::string, long> values;
        std::ifstream in(countersPath());
        std::string line;
        while (std::getline(in, line))
        {
            const auto equals = line.find('=');
            if (equals != std::string::npos)
                values[line.substr(0, equals)] = std::stol(line.substr(equals + 1));
        }
        return values;
    }

    // The module was initialised, every C_Initialize was followed by a
    // C_Finalize, and no session is left. A module never initialised fails
    // this: "left finalised" says nothing when nothing was done to it.
    void expectBalanced() const
    {
        const auto values = counters();
        ASSERT_FALSE(values.empty()) << "the module was never initialised (no counters in " << countersPath() << ")";
        EXPECT_GE(values.at("initialize"), 1);
        EXPECT_EQ(values.at("initialize"), values.at("finalize"));
        EXPECT_EQ(values.at("open_sessions"), 0);
    }

    // For a run that may or may not have reached the module (a session that
    // stopped at the service, say): if it was initialised, it was left as
    // expectBalanced() asks.
    void expectBalancedIfUsed() const
    {
        if (!counters().empty())
            expectBalanced();
    }

private:
    const testutil::TempDir m_dir;
    const testutil::EnvVar m_variable;
};

// The shared record keeper, under the name these tests know it by.
using testutil::CapturedRecord;
using testutil::LogCapture;

} // namespace testutil
