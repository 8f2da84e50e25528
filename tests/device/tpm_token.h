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

#include "tests/common/process_fixture.h"
#include "tests/device/free_ports.h"

#include <filesystem>
#include <string>

namespace testutil {

class TpmToken : public ProcessFixture
{
public:
    static constexpr const char* kModule = KORVANTA_TPM2_PKCS11_MODULE;
    static constexpr const char* kPin = "123456";
    static constexpr const char* kTcti = "tabrmd:bus_type=system";

    TpmToken(const std::string& parent, bool withKey, const std::string& decoyLabel = std::string())
        : ProcessFixture(parent, "tpm",
                         {
                             {"/usr/bin/swtpm", "swtpm"},
                             {"/usr/bin/dbus-daemon", "dbus-daemon"},
                             {"/usr/sbin/tpm2-abrmd", "tpm2-abrmd"},
                             {"/usr/bin/tpm2_ptool", "libtpm2-pkcs11-tools"},
                             {"/usr/bin/tpm2_getrandom", "tpm2-tools"},
                             {kModule, "libtpm2-pkcs11-1"},
                         })
    {
        const std::string& dir = directory();
        std::filesystem::create_directory(dir + "/state");
        std::filesystem::create_directory(dir + "/store");
        const int port = freePortPair();
        const std::string ports = ",bindaddr=127.0.0.1,port=";
        ChildProcess& tpm =
            start({"swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + dir + "/state", "--server",
                   "type=tcp" + ports + std::to_string(port), "--ctrl", "type=tcp" + ports + std::to_string(port + 1),
                   "--flags", "not-need-init,startup-clear"},
                  dir + "/swtpm.log");
        waitFor("swtpm", tpm, dir + "/swtpm.log", [&] { return !portFree(port); });

        ChildProcess& bus = start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, dir + "/bus");
        std::string address;
        waitFor("dbus-daemon", bus, dir + "/bus", [&] { return !(address = firstLine(dir + "/bus")).empty(); });
        setEnv("DBUS_SYSTEM_BUS_ADDRESS", address);
        setEnv("TPM2TOOLS_TCTI", kTcti);
        setEnv("TPM2_PKCS11_TCTI", kTcti);
        setEnv("TPM2_PKCS11_STORE", dir + "/store");
        setEnv("TPM2_PKCS11_LOG_LEVEL", "0");

        ChildProcess& broker =
            start({"tpm2-abrmd", "--allow-root", "--tcti=swtpm:host=127.0.0.1,port=" + std::to_string(port)},
                  dir + "/abrmd.log");
        waitFor("tpm2-abrmd", broker, dir + "/abrmd.log", [] { return quiet("tpm2_getrandom 1") == 0; });

        run("tpm2_ptool init");
        run(std::string("tpm2_ptool addtoken --pid=1 --label=Vossel --sopin=12345678 --userpin=") + kPin);
        if (withKey)
            run(std::string("tpm2_ptool addkey --label=Vossel --key-label=korvanta --algorithm=ecc256 --userpin=") +
                kPin);
        if (!decoyLabel.empty())
            run("tpm2_ptool addkey --label=Vossel --key-label=" + decoyLabel + " --algorithm=ecc256 --userpin=" + kPin);
    }

private:
    static std::string firstLine(const std::string& path)
    {
        const std::string text = readAll(path);
        return text.substr(0, text.find('\n'));
    }
};

} // namespace testutil
