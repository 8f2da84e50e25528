#pragma once

// What every fixture made of helper processes shares (the software TPM with
// its bus and broker, the card stack, the SoftHSM2 token's tools): a folder
// of its own, the Debian packages it needs, tools run with their output kept,
// helpers that give no signal when they are up, and environment variables
// that point the module at it all while the fixture lives. The folder is
// made and the tools are checked first; when the fixture goes (or its
// constructor fails halfway) every helper is stopped by its id, last started
// first, the environment is put back and the folder removed.

#include "tests/common/child_process.h"
#include "tests/common/testutil.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

class ProcessFixture
{
public:
    ProcessFixture(const ProcessFixture&) = delete;
    ProcessFixture& operator=(const ProcessFixture&) = delete;

    const std::string& directory() const { return m_dir; }

protected:
    // A file the fixture needs and the Debian package that brings it.
    struct Tool
    {
        const char* path;
        const char* package;
    };

    // Checks the tools, then makes the folder parent/<prefix>-XXXXXX.
    ProcessFixture(const std::string& parent, const std::string& prefix, std::initializer_list<Tool> tools)
    {
        requireTools(tools);
        std::filesystem::create_directories(parent);
        std::string pattern = parent + "/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed in " + parent);
        m_dir = pattern;
    }

    ~ProcessFixture() { stopAll(); }

    // A missing piece fails the test with the package that brings it.
    static void requireTools(std::initializer_list<Tool> tools)
    {
        for (const Tool& tool : tools)
            if (!std::filesystem::exists(tool.path))
                throw std::runtime_error(std::string(tool.path) + " is missing: install the Debian package " +
                                         tool.package + " (scripts/install-deps installs it)");
    }

    static std::string readAll(const std::string& path) { return ReadFile(path); }

    // A command's exit status, its output thrown away.
    static int quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

    // Runs a tool to its end; its output goes to tool.log in the folder,
    // which a failure shows.
    void run(const std::string& command) const
    {
        const std::string log = m_dir + "/tool.log";
        if (std::system((command + " >>'" + log + "' 2>&1").c_str()) != 0)
            throw std::runtime_error("failed: " + command + "\n" + readAll(log));
    }

    // Starts a helper, kept until stop() or stopAll(); its standard output
    // and error go to the output file.
    ChildProcess& start(std::vector<std::string> args, const std::string& output)
    {
        m_helpers.push_back(std::make_unique<ChildProcess>(std::move(args), std::vector<std::string>{}, output));
        return *m_helpers.back();
    }

    // Stops one helper before the others.
    void stop(const ChildProcess& helper)
    {
        for (auto it = m_helpers.begin(); it != m_helpers.end(); ++it)
            if (it->get() == &helper)
            {
                m_helpers.erase(it); // its destructor stops it
                return;
            }
    }

    // Waits for a helper to come up: polls, as the helpers give no signal.
    // Slow on a busy machine, but never once the helper has died.
    template <typename Ready>
    static void waitFor(const char* what, ChildProcess& helper, const std::string& output, Ready ready)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (ready())
                return;
            if (!helper.running())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error(std::string(what) + " did not come up: " + readAll(output));
    }

    // An environment variable for the fixture's lifetime.
    void setEnv(const std::string& name, const std::string& value) { m_env.emplace_back(name, value); }

    // Every helper stopped by its id, last started first (a TPM's broker
    // before its bus and its TPM, a card before its reader); then the
    // environment as it was, and no folder.
    void stopAll()
    {
        while (!m_helpers.empty())
            m_helpers.pop_back();
        while (!m_env.empty())
            m_env.pop_back();
        std::error_code ignored;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ignored);
    }

private:
    std::string m_dir;
    std::vector<std::unique_ptr<ChildProcess>> m_helpers;
    std::list<EnvVar> m_env;
};

} // namespace testutil
