#pragma once

#include <regex.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/msg_exception.h"

// Table cases show as their name in GoogleTest's messages ("where GetParam()
// = wrongPin") instead of as raw bytes, pointers included. Written beside the
// case's struct, in its namespace, where GoogleTest looks for PrintTo.
#define KORVANTA_PRINT_AS_NAME(Case)                                                                                   \
    inline void PrintTo(const Case& c, std::ostream* os)                                                               \
    {                                                                                                                  \
        *os << c.name;                                                                                                 \
    }

namespace testutil {

// A fresh directory korvanta-<tag>-XXXXXX under $TMPDIR (or /tmp), removed
// with all its contents when the scope ends, however the test ends.
class TempDir
{
public:
    explicit TempDir(const std::string& tag = "test")
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvanta-" + tag + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed: " + pattern);
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets one environment variable (or, with nullopt, removes it) for a scope,
// and puts back what was there before, set or not, when the scope ends.
class EnvVar
{
public:
    EnvVar(std::string name, const std::optional<std::string>& value) : m_name(std::move(name))
    {
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
        Apply(value);
    }
    ~EnvVar() { Apply(m_old); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    void Apply(const std::optional<std::string>& value) const
    {
        if (value)
            setenv(m_name.c_str(), value->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

// Runs a clean-up when the scope ends, however the test ends.
template <typename Action>
class ScopeExit
{
public:
    explicit ScopeExit(Action action) : m_action(std::move(action)) {}
    ~ScopeExit() { m_action(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action m_action;
};

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// This process's peak resident set so far (VmHWM), in KiB; -1 when unknown.
inline long PeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The whole text against a POSIX extended regular expression: the text of
// each group (group 0 the whole match), or nothing when it does not match.
// (POSIX rather than std::regex: GCC 12 warns falsely inside <regex> when
// sanitizers are on, and our warnings are errors.)
inline std::optional<std::vector<std::string>> MatchGroups(const std::string& pattern, const std::string& text)
{
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED) != 0)
        throw std::invalid_argument("bad pattern: " + pattern);
    std::vector<regmatch_t> groups(re.re_nsub + 1);
    const bool matched = regexec(&re, text.c_str(), groups.size(), groups.data(), 0) == 0 && groups[0].rm_so == 0 &&
                         static_cast<size_t>(groups[0].rm_eo) == text.size();
    regfree(&re);
    if (!matched)
        return std::nullopt;
    std::vector<std::string> out;
    for (const regmatch_t& g : groups)
        out.push_back(g.rm_so < 0 ? std::string() : text.substr(g.rm_so, g.rm_eo - g.rm_so));
    return out;
}

// A shell command's exit status (-1 when it did not exit normally) and its
// standard output.
struct CommandResult
{
    int status = -1;
    std::string output;
};

inline CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.output.append(buffer, n);
        const int status = pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

// Runs a shell command and returns its standard output.
inline std::string RunCapture(const std::string& command)
{
    return RunCommand(command).output;
}

// Asks the condition every `poll` until it holds (true) or the limit has
// passed (false).
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                    std::chrono::milliseconds poll)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// The text a call fails with for the user, or what happened instead, so that
// a table compares one string and a wrong kind of failure shows as such.
inline std::string UserFailureOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const msg_exception& e)
    {
        return e.what();
    }
    catch (const std::exception& e)
    {
        return std::string("not a msg_exception: ") + e.what();
    }
    return "no failure";
}

// HOME and the XDG data and configuration folders inside home, and the
// stand-in module as the module library, for as long as env lives: what a
// test of the application's settings, log and session needs to touch nothing
// of the machine's.
inline void usePrivateHome(std::list<EnvVar>& env, const std::string& home, const std::string& moduleLibrary)
{
    env.emplace_back("HOME", home);
    env.emplace_back("XDG_CONFIG_HOME", home + "/config");
    env.emplace_back("XDG_DATA_HOME", home + "/data");
    env.emplace_back("QMOD_LIBRARY", moduleLibrary);
}

} // namespace testutil
