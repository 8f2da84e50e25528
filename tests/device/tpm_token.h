#pragma once

// A throw-away tpm2-pkcs11 token: a software TPM (swtpm) on free loopback
// ports, a private D-Bus daemon and the TPM2 access broker (tpm2-abrmd) on
// it, and a tpm2-pkcs11 store in a folder of its own with one initialised
// token and, unless told otherwise, the P-256 key pair labelled "korvanta".
// The environment points the module at all of it while the object lives;
// every process is stopped and every file removed when it goes. The broker
// stays: without it the tools run out of the TPM's object slots.
//
// The broker and the module meet on the private daemon as the "system" bus,
// not the session bus: GLib keeps one connection per bus type for the whole
// process, made from the environment of the first caller. OpenSC's module
// registers a GApplication on the session bus as soon as it is loaded, so in
// a program that loaded it before (device_modules_test, whole) the session
// bus is the caller's desktop bus for good, and the TCTI asked there for a
// broker that only the private daemon has. Nothing in a test process asks
// for the system bus, so the address set here is the one the TCTI connects to.

#include "tests/common/child_process.h"
#include "tests/device/free_ports.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace testutil {

class TpmToken
{
public:
    static constexpr const char* kModule = KORVANTA_TPM2_PKCS11_MODULE;
    static constexpr const char* kPin = "123456";
    static constexpr const char* kTcti = "tabrmd:bus_type=system";

    TpmToken(const std::string& parent, bool withKey, const std::string& decoyLabel = std::string())
    {
        requireTools();
        std::filesystem::create_directories(parent);
        std::string pattern = parent + "/tpm-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed in " + parent);
        m_dir = pattern;
        try
        {
            start(withKey, decoyLabel);
        }
        catch (...)
        {
            stopAll();
            throw;
        }
    }

    ~TpmToken() { stopAll(); }
    TpmToken(const TpmToken&) = delete;
    TpmToken& operator=(const TpmToken&) = delete;

    const std::string& directory() const { return m_dir; }

private:
    struct Tool
    {
        const char* path;
        const char* package;
    };

    // A missing piece fails the test with the package that brings it.
    static void requireTools()
    {
        const Tool tools[] = {
            {"/usr/bin/swtpm", "swtpm"},
            {"/usr/bin/dbus-daemon", "dbus-daemon"},
            {"/usr/sbin/tpm2-abrmd", "tpm2-abrmd"},
            {"/usr/bin/tpm2_ptool", "libtpm2-pkcs11-tools"},
            {"/usr/bin/tpm2_getrandom", "tpm2-tools"},
            {kModule, "libtpm2-pkcs11-1"},
        };
        for (const Tool& tool : tools)
            if (!std::filesystem::exists(tool.path))
                throw std::runtime_error(std::string(tool.path) + " is missing: install the Debian package " +
                                         tool.package + " (scripts/install-deps installs it)");
    }

    static std::string firstLine(const std::string& path)
    {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    }

    static int quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

    void run(const std::string& command) const
    {
        const std::string log = m_dir + "/tool.log";
        if (std::system((command + " >>'" + log + "' 2>&1").c_str()) != 0)
            throw std::runtime_error("failed: " + command + "\n" + firstLine(log));
    }

    // Waits for a helper to come up: polls, as the helpers give no signal.
    template <typename Ready>
    void waitFor(const char* what, testutil::ChildProcess& process, const std::string& output, Ready ready) const
    {
        // Slow on a busy machine, but never once the helper has died.
        for (int attempt = 0; attempt < 600; ++attempt)
        {
            if (ready())
                return;
            if (!process.running())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error(std::string(what) + " did not come up: " + firstLine(output));
    }

    void start(bool withKey, const std::string& decoyLabel)
    {
        std::filesystem::create_directory(m_dir + "/state");
        std::filesystem::create_directory(m_dir + "/store");
        const int port = freePortPair();
        const std::string ports = ",bindaddr=127.0.0.1,port=";
        m_tpm = std::make_unique<testutil::ChildProcess>(
            std::vector<std::string>{"swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + m_dir + "/state", "--server",
                                     "type=tcp" + ports + std::to_string(port), "--ctrl",
                                     "type=tcp" + ports + std::to_string(port + 1), "--flags",
                                     "not-need-init,startup-clear"},
            std::vector<std::string>{}, m_dir + "/swtpm.log");
        waitFor("swtpm", *m_tpm, m_dir + "/swtpm.log", [&] { return !portFree(port); });

        m_bus = std::make_unique<testutil::ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            std::vector<std::string>{}, m_dir + "/bus");
        std::string address;
        waitFor("dbus-daemon", *m_bus, m_dir + "/bus", [&] { return !(address = firstLine(m_dir + "/bus")).empty(); });
        set("DBUS_SYSTEM_BUS_ADDRESS", address);
        set("TPM2TOOLS_TCTI", kTcti);
        set("TPM2_PKCS11_TCTI", kTcti);
        set("TPM2_PKCS11_STORE", m_dir + "/store");
        set("TPM2_PKCS11_LOG_LEVEL", "0");

        m_broker = std::make_unique<testutil::ChildProcess>(
            std::vector<std::string>{"tpm2-abrmd", "--allow-root",
                                     "--tcti=swtpm:host=127.0.0.1,port=" + std::to_string(port)},
            std::vector<std::string>{}, m_dir + "/abrmd.log");
        waitFor("tpm2-abrmd", *m_broker, m_dir + "/abrmd.log", [] { return quiet("tpm2_getrandom 1") == 0; });

        run("tpm2_ptool init");
        run(std::string("tpm2_ptool addtoken --pid=1 --label=Vossel --sopin=12345678 --userpin=") + kPin);
        if (withKey)
            run(std::string("tpm2_ptool addkey --label=Vossel --key-label=korvanta --algorithm=ecc256 --userpin=") +
                kPin);
        if (!decoyLabel.empty())
            run("tpm2_ptool addkey --label=Vossel --key-label=" + decoyLabel + " --algorithm=ecc256 --userpin=" + kPin);
    }

    void set(const char* name, const std::string& value)
    {
        const char* previous = std::getenv(name);
        m_saved.push_back({name, previous ? std::optional<std::string>(previous) : std::nullopt});
        setenv(name, value.c_str(), 1);
    }

    void stopAll()
    {
        // The broker first: it holds the TPM and talks on the bus.
        m_broker.reset();
        m_bus.reset();
        m_tpm.reset();
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        m_saved.clear();
        std::error_code ignored;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ignored);
    }

    std::string m_dir;
    std::unique_ptr<testutil::ChildProcess> m_tpm;
    std::unique_ptr<testutil::ChildProcess> m_bus;
    std::unique_ptr<testutil::ChildProcess> m_broker;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace testutil
