#pragma once

// A throw-away card stack as a desktop has it: pcscd with vpcd's virtual
// reader on free loopback ports, an emulated MyEID-type card in the first
// reader (tests/device/emulated_card.py) personalised with OpenSC's
// pkcs15-init (a user PIN with its PUK and, unless told otherwise, the P-256
// key pair labelled "korvanta"), and a blank card in the second reader.
// OpenSC's PKCS#11 module reaches it all through the environment while the
// object lives: PCSCLITE_CSOCK_NAME names pcscd's socket, OPENSC_CONF a
// configuration of its own. pcscd has its socket path compiled in
// (/run/pcscd/pcscd.comm), so it runs in a mount namespace of its own with a
// folder of the fixture as its /run; nothing outside the fixture's folder is
// touched. vpcd listens for cards on every address of its network, and the
// reader's peer receives VERIFY with the PIN: so pcscd and the cards share a
// network namespace of their own with only loopback in it, and the stack
// refuses to come up unless that holds. Every process is stopped by its id
// and every file removed when the object goes. A missing piece fails with
// the Debian package to install.

#include "tests/common/child_process.h"
#include "tests/common/testutil.h"
#include "tests/device/free_ports.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

class CardToken
{
public:
    static constexpr const char* kModule = KORVANTA_OPENSC_PKCS11_MODULE;
    static constexpr const char* kEmulator = KORVANTA_CARD_EMULATOR;
    static constexpr const char* kPin = "123456";
    static constexpr const char* kPuk = "11223344";
    static constexpr const char* kSoPin = "87654321";
    // What the card's profile gives the user PIN (OpenSC's myeid.profile).
    static constexpr int kPinTries = 3;

    CardToken(const std::string& parent, bool withKey, const std::string& decoyLabel = std::string())
    {
        requireTools();
        std::filesystem::create_directories(parent);
        std::string pattern = parent + "/card-XXXXXX";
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

    ~CardToken() { stopAll(); }
    CardToken(const CardToken&) = delete;
    CardToken& operator=(const CardToken&) = delete;

    const std::string& directory() const { return m_dir; }

    // Takes the card out of its reader: its process ends and with it the
    // connection to the reader. pcscd tells its clients some time later.
    void pull() { m_card.reset(); }

    // Puts the same card (contents, keys, PIN counters) back into the same
    // reader; returns once the reader has it. With vanishOnSign the card is
    // pulled out again the moment it is asked to sign, before it answers.
    void insert(bool vanishOnSign = false)
    {
        m_card.reset();
        m_card = startCard(m_port, m_dir + "/card.json", m_dir + "/card.log", vanishOnSign);
    }

    // The network interfaces that the card stack's processes see, the TCP
    // ports they listen on, and the first reader's port (the second's is the
    // next one).
    std::vector<std::string> stackInterfaces() const { return interfacesOf(m_pcscd->pid()); }
    std::vector<int> stackListeningPorts() const { return listeningPortsOf(m_pcscd->pid()); }
    int readerPort() const { return m_port; }

private:
    struct Tool
    {
        const char* path;
        const char* package;
    };

    static void requireTools()
    {
        const Tool tools[] = {
            {"/usr/bin/unshare", "util-linux"},
            {"/usr/bin/nsenter", "util-linux"},
            {"/usr/sbin/ip", "iproute2"},
            {"/usr/sbin/pcscd", "pcscd"},
            {"/usr/lib/pcsc/drivers/serial/libifdvpcd.so", "vsmartcard-vpcd"},
            {kModule, "opensc-pkcs11"},
            {"/usr/bin/pkcs15-init", "opensc"},
            {"/usr/bin/opensc-tool", "opensc"},
            {"/usr/bin/python3", "python3"},
            {"/usr/lib/python3/dist-packages/cryptography", "python3-cryptography"},
        };
        for (const Tool& tool : tools)
            if (!std::filesystem::exists(tool.path))
                throw std::runtime_error(std::string(tool.path) + " is missing: install the Debian package " +
                                         tool.package + " (scripts/install-deps installs it)");
    }

    static std::string readAll(const std::string& path)
    {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static int quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

    void run(const std::string& command) const
    {
        const std::string log = m_dir + "/tool.log";
        if (std::system((command + " >>'" + log + "' 2>&1").c_str()) != 0)
            throw std::runtime_error("failed: " + command + "\n" + readAll(log));
    }

    // Polls, as the helpers give no signal; slow on a busy machine, but
    // never once the helper has died.
    template <typename Ready>
    static void waitFor(const char* what, testutil::ChildProcess& process, const std::string& output, Ready ready)
    {
        for (int attempt = 0; attempt < 600; ++attempt)
        {
            if (ready())
                return;
            if (!process.running())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error(std::string(what) + " did not come up: " + readAll(output));
    }

    // Interface names from /proc/PID/net/dev: the network namespace of PID.
    static std::vector<std::string> interfacesOf(pid_t pid)
    {
        std::istringstream lines(readAll("/proc/" + std::to_string(pid) + "/net/dev"));
        std::vector<std::string> names;
        std::string line;
        while (std::getline(lines, line))
        {
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            name.erase(0, name.find_first_not_of(' '));
            names.push_back(name);
        }
        return names;
    }

    // The TCP ports in the listening state in PID's network namespace.
    static std::vector<int> listeningPortsOf(pid_t pid)
    {
        std::vector<int> ports;
        for (const char* table : {"tcp", "tcp6"})
        {
            std::istringstream lines(readAll("/proc/" + std::to_string(pid) + "/net/" + table));
            std::string line;
            std::getline(lines, line); // the column names
            while (std::getline(lines, line))
            {
                std::istringstream fields(line);
                std::string slot, local, remote, state;
                fields >> slot >> local >> remote >> state;
                if (state == "0A") // TCP_LISTEN
                    ports.push_back(std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16));
            }
        }
        return ports;
    }

    bool stackListensOn(int port) const
    {
        const auto ports = listeningPortsOf(m_pcscd->pid());
        return std::find(ports.begin(), ports.end(), port) != ports.end();
    }

    // A card joins pcscd's network namespace (and, when not root, the user
    // namespace that owns it) before it starts.
    std::unique_ptr<testutil::ChildProcess> startCard(int port, const std::string& state, const std::string& log,
                                                      bool vanishOnSign = false) const
    {
        std::vector<std::string> args = {"nsenter", "--target", std::to_string(m_pcscd->pid()), "--net"};
        if (geteuid() != 0)
            args.insert(args.end(), {"--user", "--preserve-credentials"});
        args.insert(args.end(), {"/usr/bin/python3", kEmulator, "--port", std::to_string(port), "--state", state});
        if (vanishOnSign)
            args.push_back("--vanish-on-sign");
        auto card = std::make_unique<testutil::ChildProcess>(args, std::vector<std::string>{}, log);
        waitFor("the emulated card", *card, log, [&] { return readAll(log).find("inserted") != std::string::npos; });
        return card;
    }

    void start(bool withKey, const std::string& decoyLabel)
    {
        std::filesystem::create_directory(m_dir + "/run");
        m_port = freePortPair();
        // vpcd offers two readers, on the port and the one after it.
        std::ofstream(m_dir + "/reader.conf") << "FRIENDLYNAME \"Virtual PCD\"\n"
                                              << "DEVICENAME /dev/null:" << m_port << "\n"
                                              << "LIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\n"
                                              << "CHANNELID " << m_port << "\n";
        // No file cache: OpenSC would keep one under $HOME.
        std::ofstream(m_dir + "/opensc.conf") << "app default {\n"
                                              << "    framework pkcs15 {\n"
                                              << "        use_file_caching = no;\n"
                                              << "    }\n"
                                              << "}\n";

        // In a network namespace of its own with loopback alone, and in a
        // user namespace of its own when not root, so that the mount and the
        // link are allowed. Its socket is a file, reached from everywhere.
        m_pcscd = std::make_unique<testutil::ChildProcess>(
            std::vector<std::string>{
                "unshare", geteuid() == 0 ? "-mn" : "-rmn", "sh", "-c",
                "ip link set lo up && mount --bind \"$1\" /run && exec pcscd --foreground -c \"$2\"", "sh",
                m_dir + "/run", m_dir + "/reader.conf"},
            std::vector<std::string>{}, m_dir + "/pcscd.log");
        const std::string socket = m_dir + "/run/pcscd/pcscd.comm";
        waitFor("pcscd", *m_pcscd, m_dir + "/pcscd.log", [&] {
            return std::filesystem::exists(socket) && stackListensOn(m_port) && stackListensOn(m_port + 1);
        });
        // The readers' ports are nobody's on this machine's own network, and
        // the stack's network reaches nothing but itself.
        if (!portFree(m_port) || !portFree(m_port + 1) || stackInterfaces() != std::vector<std::string>{"lo"})
            throw std::runtime_error("the card stack's readers are reachable beyond its own loopback");
        m_socket.emplace("PCSCLITE_CSOCK_NAME", socket);
        m_conf.emplace("OPENSC_CONF", m_dir + "/opensc.conf");

        m_blank = startCard(m_port + 1, m_dir + "/blank.json", m_dir + "/blank.log");
        m_card = startCard(m_port, m_dir + "/card.json", m_dir + "/card.log");
        waitFor("the card in pcscd", *m_pcscd, m_dir + "/pcscd.log",
                [] { return quiet("opensc-tool --reader 0 --atr") == 0; });

        const std::string pins = std::string(" --pin ") + kPin + " --puk " + kPuk;
        const std::string soPin = std::string(" --so-pin ") + kSoPin;
        run("pkcs15-init --reader 0 --erase-card");
        run("pkcs15-init --reader 0 --create-pkcs15 --label Vossel" + soPin + " --so-puk " + kSoPin + pins);
        run("pkcs15-init --reader 0 --store-pin --label 'User PIN' --auth-id 01" + pins + soPin);
        if (withKey)
            generateKey("korvanta");
        if (!decoyLabel.empty())
            generateKey(decoyLabel);
        // From here on the card keeps its access conditions: no key without the PIN.
        run("pkcs15-init --reader 0 --finalize" + soPin);
    }

    void generateKey(const std::string& label) const
    {
        run("pkcs15-init --reader 0 --generate-key ec:prime256v1 --auth-id 01 --label " + label + " --pin " + kPin);
    }

    void stopAll()
    {
        m_card.reset();
        m_blank.reset();
        m_pcscd.reset();
        m_conf.reset();
        m_socket.reset();
        std::error_code ignored;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ignored);
    }

    std::string m_dir;
    int m_port = 0;
    std::unique_ptr<testutil::ChildProcess> m_pcscd;
    std::unique_ptr<testutil::ChildProcess> m_card;
    std::unique_ptr<testutil::ChildProcess> m_blank;
    std::optional<testutil::EnvVar> m_socket;
    std::optional<testutil::EnvVar> m_conf;
};

} // namespace testutil
