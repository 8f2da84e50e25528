#pragma once

// One machine as `korvanta-signer --diagnose` meets it: a private home with
// its own data, configuration and applications folders, no display, the
// stand-in module beside the program unless a row says otherwise. The
// program runs as a real child process; its report and its log file are
// read back whole.

#include "tests/common/child_process.h"
#include "tests/common/testutil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testutil {

inline std::string binDirectory()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

inline std::string program()
{
    return binDirectory() + "/korvanta-signer";
}

// An address on this machine where nothing listens: connecting is refused.
inline std::string refusingAddress()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

struct Outcome
{
    int exitCode = -1;
    std::string report;
    std::string log;

    std::string lastLine() const
    {
        std::string text = report;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }
};

class Machine
{
public:
    Machine()
        : m_home("diagnose"), m_env{"HOME=" + m_home.str(), "XDG_DATA_HOME=" + (m_home / "data").string(),
                                    "XDG_CONFIG_HOME=" + (m_home / "config").string(),
                                    // Only this home's applications count, not the machine's.
                                    "XDG_DATA_DIRS=" + (m_home / "system").string(), "DISPLAY=", "WAYLAND_DISPLAY=",
                                    "https_proxy=", "http_proxy=", "HTTPS_PROXY=", "HTTP_PROXY=", "all_proxy="}
    {
        std::filesystem::create_directories(m_home / "config");
        std::filesystem::create_directories(m_home / "data" / "applications");
        std::filesystem::create_directories(m_home / "system");
    }

    std::string home() const { return m_home.str(); }
    // The "NAME=value" entries that make this machine.
    const std::vector<std::string>& environment() const { return m_env; }

    // "NAME=value", in place of what the machine set for NAME before.
    void setEnv(const std::string& entry)
    {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (std::string& existing : m_env)
        {
            if (existing.compare(0, name.size(), name) == 0)
            {
                existing = entry;
                return;
            }
        }
        m_env.push_back(entry);
    }

    // The server address in the per-user configuration store.
    void storeServer(const std::string& address) const
    {
        std::ofstream(m_home / "config" / "Korvanta Signer.conf") << "[Connection]\nServerURL=" << address << "\n";
    }

    // A desktop file for the scheme, made the scheme's handler the way a
    // package's trigger or a user does it.
    void registerScheme(const std::string& exec) const
    {
        std::ofstream(m_home / "data" / "applications" / "korvanta-signer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Korvanta Signer\nExec=" << exec
            << " %u\nMimeType=x-scheme-handler/korvanta-signer;\n";
        const std::string output = (m_home / "xdg-mime.out").string();
        testutil::ChildProcess xdgMime(
            {"xdg-mime", "default", "korvanta-signer.desktop", "x-scheme-handler/korvanta-signer"}, m_env, output);
        const auto status = xdgMime.waitExit(std::chrono::seconds(30));
        if (!status || xdgMime.exitCode() != 0)
            throw std::runtime_error("xdg-mime default failed: " + ReadFile(output));
    }

    Outcome diagnose() const
    {
        const std::string output = (m_home / "report.txt").string();
        testutil::ChildProcess child({program(), "--diagnose"}, m_env, output);
        Outcome run;
        // Every check is bounded (the service to 10 s), so this is generous.
        if (!child.waitExit(std::chrono::seconds(60)))
            throw std::runtime_error("korvanta-signer --diagnose did not end");
        run.exitCode = child.exitCode().value_or(-1);
        run.report = ReadFile(output);
        for (const auto& entry : std::filesystem::directory_iterator(m_home / "data" / "Korvanta Signer"))
        {
            if (entry.path().extension() == ".log")
                run.log += ReadFile(entry.path());
        }
        return run;
    }

private:
    testutil::TempDir m_home;
    std::vector<std::string> m_env;
};

} // namespace testutil
