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

#include "tests/common/process_fixture.h"
#include "tests/device/free_ports.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

class CardToken : public ProcessFixture
{
public:
    static constexpr const char* kModule = KORVANTA_OPENSC_PKCS11_MODULE;
    static constexpr const char* kEmulator = KORVANTA_CARD_EMULATOR;
    static constexpr const char* kPin = "123456";
    static constexpr const char* kPuk = "11223344";
    static constexpr const char* kSoPin = "87654321";
    // What the card's profile gives the user PIN (OpenSC's myeid.profile).
    static constexpr int kPinTries = 3;
    static constexpr const char* kPadDriver = "/usr/lib/pcsc/drivers/serial/libccidtwin.so";
    static constexpr const char* kPadReader = KORVANTA_PINPAD_READER;

    // With pinPad, a third reader: a serial GemPC PinPad (libccidtwin.so) on
    // a pseudo-terminal, played by tests/device/pinpad_reader.py; the card,
    // once personalised in the first reader, is moved into it, so that the
    // token is reached through the pad reader alone.
    struct PinPad
    {
    };
    CardToken(const std::string& parent, PinPad) : CardToken(parent, true, std::string(), true) {}

    CardToken(const std::string& parent, bool withKey, const std::string& decoyLabel = std::string(),
              bool pinPad = false)
        : ProcessFixture(parent, "card",
                         {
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
                             {kPadDriver, "libccid"},
                         })
    {
        if (pinPad)
            startPinPad();
        startStack(withKey, decoyLabel);
        if (pinPad)
            moveCardToPad();
    }

    // What the pad does at the next entry, one line "MODE [PIN] [DELAY_MS]"
    // (tests/device/pinpad_reader.py): right/wrong with the PIN typed,
    // cancelled, timedout.
    void padAnswers(const std::string& line) const { std::ofstream(directory() + "/pad.control") << line << "\n"; }
    // Whether the pad has been asked for a PIN (the entry may still be under way).
    bool padAsked() const { return readAll(directory() + "/pinpad.log").find("pad asked") != std::string::npos; }
    // The entries made on the pad so far.
    int padEntries() const
    {
        std::istringstream lines(readAll(directory() + "/pad.entries"));
        int count = 0;
        std::string line;
        while (std::getline(lines, line))
            count += line.rfind("entry ", 0) == 0;
        return count;
    }

    // Takes the card out of its reader: its process ends and with it the
    // connection to the reader. pcscd tells its clients some time later.
    void pull()
    {
        if (m_card)
            stop(*m_card);
        m_card = nullptr;
    }

    // Puts the same card (contents, keys, PIN counters) back into the same
    // reader; returns once the reader has it. With vanishOnSign the card is
    // pulled out again the moment it is asked to sign, before it answers.
    void insert(bool vanishOnSign = false)
    {
        pull();
        m_card = &startCard(m_port, directory() + "/card.json", directory() + "/card.log", vanishOnSign);
    }

    // The network interfaces that the card stack's processes see, the TCP
    // ports they listen on, and the first reader's port (the second's is the
    // next one).
    std::vector<std::string> stackInterfaces() const { return interfacesOf(m_pcscd->pid()); }
    std::vector<int> stackListeningPorts() const { return listeningPortsOf(m_pcscd->pid()); }
    int readerPort() const { return m_port; }

private:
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
    ChildProcess& startCard(int port, const std::string& state, const std::string& log, bool vanishOnSign = false)
    {
        std::vector<std::string> args = {"nsenter", "--target", std::to_string(m_pcscd->pid()), "--net"};
        if (geteuid() != 0)
            args.insert(args.end(), {"--user", "--preserve-credentials"});
        args.insert(args.end(), {"/usr/bin/python3", kEmulator, "--port", std::to_string(port), "--state", state});
        if (vanishOnSign)
            args.push_back("--vanish-on-sign");
        ChildProcess& card = start(args, log);
        waitFor("the emulated card", card, log, [&] { return readAll(log).find("inserted") != std::string::npos; });
        return card;
    }

    // The pad reader's pseudo-terminal exists before pcscd reads its
    // configuration. It needs no network: its card comes on a Unix socket.
    void startPinPad()
    {
        const std::string& dir = directory();
        padAnswers("right " + std::string(kPin));
        const std::string log = dir + "/pinpad.log";
        ChildProcess& pad =
            start({"/usr/bin/python3", kPadReader, "--link", dir + "/pinpad", "--socket", dir + "/pad.sock",
                   "--control", dir + "/pad.control", "--entries", dir + "/pad.entries"},
                  log);
        waitFor("the PIN-pad reader", pad, log, [&] { return readAll(log).find("reader ") != std::string::npos; });
        m_padDevice = std::filesystem::read_symlink(dir + "/pinpad").string();
    }

    // Out of the first reader, into the pad reader; returns once pcscd has
    // the card there (the pad reader is the third).
    void moveCardToPad()
    {
        pull();
        const std::string& dir = directory();
        const std::string log = dir + "/card-in-pad.log";
        m_card =
            &start({"/usr/bin/python3", kEmulator, "--unix", dir + "/pad.sock", "--state", dir + "/card.json"}, log);
        waitFor("the emulated card in the pad reader", *m_card, log,
                [&] { return readAll(log).find("inserted") != std::string::npos; });
        waitFor("the card in the pad reader", *m_pcscd, dir + "/pcscd.log",
                [] { return quiet("opensc-tool --reader 2 --atr") == 0; });
    }

    void startStack(bool withKey, const std::string& decoyLabel)
    {
        const std::string& dir = directory();
        std::filesystem::create_directory(dir + "/run");
        m_port = freePortPair();
        // vpcd offers two readers, on the port and the one after it.
        std::ofstream(dir + "/reader.conf") << "FRIENDLYNAME \"Virtual PCD\"\n"
                                            << "DEVICENAME /dev/null:" << m_port << "\n"
                                            << "LIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\n"
                                            << "CHANNELID " << m_port << "\n";
        if (!m_padDevice.empty())
            std::ofstream(dir + "/reader.conf", std::ios::app) << "\nFRIENDLYNAME \"GemPC PinPad\"\n"
                                                               << "DEVICENAME " << m_padDevice << ":GemPCPinPad\n"
                                                               << "LIBPATH " << kPadDriver << "\n";
        // No file cache: OpenSC would keep one under $HOME.
        std::ofstream(dir + "/opensc.conf") << "app default {\n"
                                            << "    framework pkcs15 {\n"
                                            << "        use_file_caching = no;\n"
                                            << "    }\n"
                                            << "}\n";

        // In a network namespace of its own with loopback alone, and in a
        // user namespace of its own when not root, so that the mount and the
        // link are allowed. Its socket is a file, reached from everywhere.
        m_pcscd = &start({"unshare", geteuid() == 0 ? "-mn" : "-rmn", "sh", "-c",
                          "ip link set lo up && mount --bind \"$1\" /run && exec pcscd --foreground -c \"$2\"", "sh",
                          dir + "/run", dir + "/reader.conf"},
                         dir + "/pcscd.log");
        const std::string socket = dir + "/run/pcscd/pcscd.comm";
        waitFor("pcscd", *m_pcscd, dir + "/pcscd.log", [&] {
            return std::filesystem::exists(socket) && stackListensOn(m_port) && stackListensOn(m_port + 1);
        });
        // The readers' ports are nobody's on this machine's own network, and
        // the stack's network reaches nothing but itself.
        if (!portFree(m_port) || !portFree(m_port + 1) || stackInterfaces() != std::vector<std::string>{"lo"})
            throw std::runtime_error("the card stack's readers are reachable beyond its own loopback");
        setEnv("PCSCLITE_CSOCK_NAME", socket);
        setEnv("OPENSC_CONF", dir + "/opensc.conf");

        startCard(m_port + 1, dir + "/blank.json", dir + "/blank.log");
        m_card = &startCard(m_port, dir + "/card.json", dir + "/card.log");
        waitFor("the card in pcscd", *m_pcscd, dir + "/pcscd.log",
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

    int m_port = 0;
    std::string m_padDevice; // the pad reader's pseudo-terminal; empty: none
    // Owned by the fixture's list of helpers.
    ChildProcess* m_pcscd = nullptr;
    ChildProcess* m_card = nullptr; // none while pulled out
};

} // namespace testutil
