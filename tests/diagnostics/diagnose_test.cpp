// `korvanta-signer --diagnose` as a user runs it in a terminal without a
// display: the real program, a private home, the reference signing service
// on 127.0.0.1 and real PKCS#11 modules. Each broken set-up is named on the
// last line with exit status 1; a working one says ready with exit status 0.
// Whatever the set-up, the report and the log hold none of the secrets that
// the machine was given.

// GoogleTest before cpprestsdk, whose U() macro would break its templates.
#include <gtest/gtest.h>

#include "tests/common/testutil.h"
#include "tests/device/card_token.h"
#include "tests/device/softhsm_token.h"
#include "tests/device/tpm_token.h"
#include "tests/diagnostics/diagnose_machine.h"
#include "tests/service/http_call.h"
#include "tests/service/service_process.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace testutil;

using testutil::Machine;
using testutil::Outcome;

namespace {

// Secrets planted around the run; none may show in the report or the log.
constexpr const char* kPin = "735194";
constexpr const char* kSessionToken = "sessTok-5b8e2f";
constexpr const char* kBearer = "bearerJwt-9c41d7";
constexpr const char* kCookie = "SESSIONID=cookie-a7e3b1";
constexpr const char* kHashBase64 = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=";
constexpr const char* kProxyPassword = "proxyPw-3f9a6c";
constexpr const char* kAddressPassword = "addrPw-61d0e4";

std::vector<std::string> serviceArgs(const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{"--session", std::string(kSessionToken) + "," + kBearer + "," + kHashBase64,
                                  "--cookie", kCookie};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

void expectNoSecrets(const Outcome& run)
{
    // A run without a log would pass the check below for nothing.
    EXPECT_FALSE(run.log.empty()) << "the run left no log file:\n" << run.report;
    for (const char* secret :
         {kPin, kSessionToken, kBearer, "cookie-a7e3b1", kHashBase64, kProxyPassword, kAddressPassword})
    {
        EXPECT_EQ(run.report.find(secret), std::string::npos) << secret << " is in the report:\n" << run.report;
        EXPECT_EQ(run.log.find(secret), std::string::npos) << secret << " is in the log:\n" << run.log;
    }
}

// The stand-in module with the row's configuration (the PIN planted too).
class Standin
{
public:
    Standin(const std::string& home, const std::string& lines) : m_path(home + "/standin.conf")
    {
        std::ofstream(m_path) << "pin=" << kPin << "\n" << lines << "\n";
    }
    std::string env() const { return "QMOD_STANDIN_CONFIG=" + m_path; }

private:
    std::string m_path;
};

struct Case
{
    const char* name;
    std::string standin;                                               // the stand-in's configuration lines
    std::function<void(Machine&, const std::string& service)> arrange; // beyond the working set-up
    std::vector<std::string> serviceExtra;                             // the service's further arguments
    int exitCode;
    std::string lastLine;           // the last line starts with this
    std::vector<std::string> shown; // lines the report holds
    bool traced = true;             // the module was accepted and asked for its slots
    bool reachesService = true;     // the update check reaches the service
};

void workingSetUp(Machine& machine, const std::string& service)
{
    machine.storeServer(service);
    machine.registerScheme(testutil::program());
}

class DiagnoseOnStandin : public ::testing::TestWithParam<Case>
{
};

TEST_P(DiagnoseOnStandin, withoutDisplay_namesTheFirstFailingCheck_andHoldsNoSecret)
{
    const Case& c = GetParam();
    ServiceProcess service(serviceArgs(c.serviceExtra));
    Machine machine;
    const Standin standin(machine.home(), c.standin);
    machine.setEnv(standin.env());
    workingSetUp(machine, service.baseUrl());
    if (c.arrange)
        c.arrange(machine, service.baseUrl());

    const Outcome run = machine.diagnose();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.report;
    EXPECT_EQ(run.lastLine().rfind(c.lastLine, 0), 0u) << run.lastLine();
    for (const std::string& line : c.shown)
        EXPECT_NE(run.report.find(line), std::string::npos) << "missing: " << line << "\n" << run.report;
    // The module's calls are in the report and in the log; a module that
    // was never loaded made none.
    EXPECT_EQ(run.report.find("trace: PKCS#11 C_GetSlotList") != std::string::npos, c.traced) << run.report;
    EXPECT_EQ(run.log.find("PKCS#11 C_GetSlotList") != std::string::npos, c.traced) << run.log;
    expectNoSecrets(run);
    // What reached the service: the update check alone, with no bearer token
    // and no cookie, whatever the service's session holds.
    const web::json::value status = serviceStatus(service.baseUrl());
    const auto& requests = status.at(_XPLATSTR("requests")).as_array();
    ASSERT_EQ(requests.size(), c.reachesService ? 1u : 0u) << status.serialize();
    for (const auto& request : requests)
    {
        EXPECT_EQ(request.at(_XPLATSTR("path")).as_string(), _XPLATSTR("/api/update"));
        EXPECT_FALSE(request.at(_XPLATSTR("hasAuthorization")).as_bool());
        EXPECT_TRUE(request.at(_XPLATSTR("cookie")).is_null());
    }
}

const std::string kNotReady = "Not ready: the first failing check is ";

INSTANTIATE_TEST_SUITE_P(
    Cases, DiagnoseOnStandin,
    ::testing::Values(
        Case{"working",
             "",
             nullptr,
             {},
             0,
             "Ready: a signing session can run here.",
             {"== Application ==", "version: 1.4.1", "manufacturer: meridianCrypto",
              "maker's extension entry points: 15 of 15 present", "GetPIN would ask for the PIN and log in on slot",
              "public key: visible (1)", "private key: not visible before login", "(stored)", "origin trusted: yes",
              "proxy: none, direct (an address of this machine is always reached directly)",
              "update check: GET /api/update: HTTP 200", "TLS verified: no (plain http", "update required: no",
              "result: ok: the Exec line starts this program\n", "desktop files that handle the scheme: 1\n",
              "trace: PKCS#11 C_Initialize: 0x0 CKR_OK"}},
        Case{"noModule",
             "",
             [](Machine& m, const std::string&) { m.setEnv("QMOD_LIBRARY=" + m.home() + "/missing/qmod.so"); },
             {},
             1,
             kNotReady + "module: no module library could be loaded",
             {"/missing/qmod.so: no such file", "qmod.so: not found in the system's library folders",
              "Slots and tokens ==\n  result: not checked: no module library"},
             false},
        Case{"oldModule",
             "library_version=1.5",
             nullptr,
             {},
             1,
             kNotReady + "module:",
             {"refused: a Cryptoki version other than 2.x"},
             false},
        Case{"noToken",
             "tokens=0",
             nullptr,
             {},
             1,
             kNotReady + "tokens: no token",
             {"No Vossel devices found - please insert one and try again."}},
        Case{"twoTokens",
             "tokens=2",
             nullptr,
             {},
             1,
             kNotReady + "tokens: 2 initialised tokens",
             {"GetPIN would show \"Failed to find Vossel devices.\""}},
        Case{"blankTokenBesideTheRealOne",
             "blank_token=1",
             nullptr,
             {},
             0,
             "Ready:",
             {"slots with a token: 2", "NOT initialised", "initialised, login required"}},
        Case{"lockedPin",
             "pin_state=locked",
             nullptr,
             {},
             1,
             kNotReady + "tokens: the PIN of the token is locked",
             {"PIN LOCKED"}},
        Case{"finalTry", "pin_state=final_try", nullptr, {}, 0, "Ready:", {"ok, but one PIN attempt is left"}},
        // How the PIN will be asked.
        Case{"noPinPad", "", nullptr, {}, 0, "Ready:", {"no PIN pad: GetPIN would ask for the PIN and log in"}},
        Case{"pinPad",
             "pin_pad=1",
             nullptr,
             {},
             0,
             "Ready:",
             {"protected authentication path (PIN pad)",
              "PIN pad: GetPIN would ask for the PIN on the reader's keypad"}},
        Case{"pinPad_typedPinSetting",
             "pin_pad=1",
             [](Machine& m, const std::string&) {
                 std::ofstream(std::filesystem::path(m.home()) / "config" / "Korvanta Signer.conf", std::ios::app)
                     << "[Device]\nTypedPin=1\n";
             },
             {},
             0,
             "Ready:",
             {"PIN pad, but /Device/TypedPin is set: GetPIN would ask for the PIN and log in"}},
        Case{"twoPrivateKeysVisible", "keys=2", nullptr, {}, 0, "Ready:", {"private key:"}},
        Case{"serviceDown",
             "",
             [](Machine& m, const std::string&) { m.storeServer(testutil::refusingAddress()); },
             {},
             1,
             kNotReady + "service: no answer",
             {"no HTTP answer after"},
             true,
             false},
        Case{"updateRequired",
             "",
             nullptr,
             {"--update-url", "https://downloads.korvanta.example/new?token=t", "--update-below", "9.0.0"},
             1,
             kNotReady + "service: this version must be replaced",
             {"update required: yes, from https://downloads.korvanta.example\n"}},
        Case{"serviceError",
             "",
             nullptr,
             {"--fault", "update=status:500"},
             1,
             kNotReady + "service: the service answered with an error",
             {"HTTP 500"}},
        Case{"serviceTooSlow",
             "",
             nullptr,
             {"--fault", "update=slow:60000"},
             1,
             kNotReady + "service: no answer",
             {"(limit 10 s)"}},
        Case{"schemeUnregistered",
             "",
             [](Machine& m, const std::string&) {
                 std::filesystem::remove(std::filesystem::path(m.home()) / "config" / "mimeapps.list");
                 std::filesystem::remove(std::filesystem::path(m.home()) / "data" / "applications" /
                                         "korvanta-signer.desktop");
             },
             {},
             1,
             kNotReady + "URL scheme: no desktop file handles korvanta-signer",
             {"handler of x-scheme-handler/korvanta-signer: none"}},
        Case{"schemeStartsAnotherProgram",
             "",
             [](Machine& m, const std::string&) { m.registerScheme("/bin/true"); },
             {},
             1,
             kNotReady + "URL scheme: its Exec line starts",
             {"Exec: /bin/true %u"}},
        // The report starts xdg-mime from the system's folders only.
        Case{"xdgMimePlantedInPath",
             "",
             [](Machine& m, const std::string&) {
                 const std::filesystem::path planted = std::filesystem::path(m.home()) / "planted";
                 std::filesystem::create_directories(planted);
                 std::ofstream(planted / "xdg-mime") << "#!/bin/sh\necho planted.desktop\n";
                 std::filesystem::permissions(planted / "xdg-mime", std::filesystem::perms::owner_all);
                 m.setEnv("PATH=:" + planted.string() + ":/usr/bin:/bin");
             },
             {},
             0,
             "Ready:",
             {"handler of x-scheme-handler/korvanta-signer: korvanta-signer.desktop",
              "result: ok: the Exec line starts this program"}},
        Case{"schemeHasASecondHandler",
             "",
             [](Machine& m, const std::string&) {
                 // Another program's handler in a system folder, and a copy
                 // of ours there that the user's own hides.
                 const std::filesystem::path system = std::filesystem::path(m.home()) / "system" / "applications";
                 std::filesystem::create_directories(system / "vendor");
                 std::ofstream(system / "vendor" / "other.desktop")
                     << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
                        "MimeType=text/plain;X-Scheme-Handler/Korvanta-Signer;\n";
                 std::filesystem::copy_file(std::filesystem::path(m.home()) / "data" / "applications" /
                                                "korvanta-signer.desktop",
                                            system / "korvanta-signer.desktop");
             },
             {},
             0,
             "Ready:",
             {"desktop files that handle the scheme: 2\n    korvanta-signer.desktop: ",
              "/data/applications/korvanta-signer.desktop\n    vendor-other.desktop: ",
              "/system/applications/vendor/other.desktop\n",
              "warning: 2 desktop files handle the scheme: a browser in a Flatpak or Snap sandbox asks which one",
              "result: ok: the Exec line starts this program, but 2 desktop files handle the scheme"}},
        Case{"storedAddressWithCredentials",
             "",
             [](Machine& m, const std::string& service) {
                 m.storeServer("http://suser:" + std::string(kAddressPassword) + "@" + service.substr(7));
             },
             {},
             0,
             "Ready:",
             {"address: http://127.0.0.1:", " (credentials removed) (stored)"}},
        Case{"proxyWithCredentials",
             "",
             [](Machine& m, const std::string&) {
                 // A service that is not on this machine goes through the proxy.
                 m.storeServer("http://signer.korvanta.example");
                 const std::string proxy =
                     "http://puser:" + std::string(kProxyPassword) + "@" + testutil::refusingAddress().substr(7);
                 m.setEnv("http_proxy=" + proxy);
                 m.setEnv("https_proxy=" + proxy);
             },
             {},
             1,
             kNotReady + "service:",
             {"proxy: http://127.0.0.1:", " (credentials removed)"},
             true,
             false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Text from the token and from the service reaches the report without what
// would change how it reads or where a line ends: every control (C0, DEL,
// C1), bidi and other default-ignorable character, and every byte that is
// not UTF-8, is one "?".
TEST(DiagnoseOutsideText, controlsBidiAndInvalidBytes_eachShownAsAQuestionMark)
{
    // The service's words: the reason phrase of its error answer.
    ServiceProcess service(serviceArgs({"--fault", "update=status:500:a\x1b[2Jb\xc2\x85"
                                                   "c\xe2\x80\xae"
                                                   "d\xe2\x81\xa6"
                                                   "e\xd8\x9c"
                                                   "f\x7fg\x80h"}));
    Machine machine;
    const Standin standin(machine.home(), "manufacturer=m\xc2\x9b"
                                          "1m\xe2\x80\x8f"
                                          "x\xef\xbb\xbf"
                                          "y\xc3");
    machine.setEnv(standin.env());
    workingSetUp(machine, service.baseUrl());

    const Outcome run = machine.diagnose();
    EXPECT_NE(run.report.find("a?[2Jb?c?d?e?f?g?h"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("  manufacturer: m?1m?x?y?\n"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find(", manufacturer \"m?1m?x?y?\""), std::string::npos) << run.report;
    // Everything else of this report is ASCII: not one byte of the outside
    // text's controls, marks or broken sequences is left.
    std::string left;
    for (const char c : run.report)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\n' && (byte < 0x20 || byte >= 0x7f))
            left += testing::PrintToString(static_cast<int>(byte)) + " ";
    }
    EXPECT_EQ(left, "") << run.report;
}

// The report on every module row of the suite: each real module with a fresh
// token, the scheme registered and the service up, says ready.
struct ModuleRow
{
    const char* name;
    const char* module;
    std::function<std::shared_ptr<void>()> makeToken;
};

class DiagnoseOnModule : public ::testing::TestWithParam<ModuleRow>
{
};

TEST_P(DiagnoseOnModule, workingToken_reportsReady)
{
    const ModuleRow& row = GetParam();
    const std::shared_ptr<void> token = row.makeToken();
    ServiceProcess service(serviceArgs());
    Machine machine;
    machine.setEnv(std::string("QMOD_LIBRARY=") + row.module);
    workingSetUp(machine, service.baseUrl());

    const Outcome run = machine.diagnose();
    EXPECT_EQ(run.exitCode, 0) << run.report;
    EXPECT_EQ(run.lastLine(), "Ready: a signing session can run here.") << run.report;
    EXPECT_NE(run.report.find(std::string("file: ") + row.module), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("(not required: another maker's library)"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("GetPIN would ask for the PIN and log in on slot"), std::string::npos) << run.report;
    expectNoSecrets(run);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, DiagnoseOnModule,
    ::testing::Values(ModuleRow{"softhsm2", testutil::SoftHsmToken::kModule,
                                [] { return std::make_shared<testutil::SoftHsmToken>(KORVANTA_TEST_WORK_DIR, true); }},
                      ModuleRow{"tpm2", testutil::TpmToken::kModule,
                                [] { return std::make_shared<testutil::TpmToken>(KORVANTA_TEST_WORK_DIR, true); }},
                      ModuleRow{"pcsc", testutil::CardToken::kModule,
                                [] { return std::make_shared<testutil::CardToken>(KORVANTA_TEST_WORK_DIR, true); }}),
    [](const ::testing::TestParamInfo<ModuleRow>& info) { return std::string(info.param.name); });

} // namespace

// Addresses in every spelling that could carry a secret, as the stored
// server address and as the proxy of the environment: the report and the
// log show scheme, host and port only, and a proxy that cannot be read is
// named as such, never printed.
TEST(DiagnoseAddressForms, storedAddressAndProxy_reportAndLogShowNoSecretOfAnySpelling)
{
    ServiceProcess service(serviceArgs());
    const std::string here = service.baseUrl().substr(std::string("http://").size());
    const std::string proxy = testutil::refusingAddress().substr(std::string("http://").size());
    const std::string cannotBeRead = kNotReady + "service: the proxy setting cannot be read";
    struct Form
    {
        bool isProxy;
        std::string address;
        std::string shown; // a line of the report that holds
    };
    const std::vector<Form> forms = {
        {false, "http://suser:SECRETaddr@" + here, "address: http://" + here + " (credentials removed) (stored)"},
        {false, "http://suser@" + here + "/SECRETpath", "address: http://" + here + " (credentials removed) (stored)"},
        {false, "http://:SECRETaddr@" + here, "address: http://" + here + " (credentials removed) (stored)"},
        {false, "http://suser:SECRET%41ddr@" + here, "address: http://" + here + " (credentials removed) (stored)"},
        {false, "HTTP://SUSER:SECRETaddr@" + here, "address: http://" + here + " (credentials removed) (stored)"},
        {false, "http://" + here + "/session/SECRETpath?jwt=SECRETquery#SECRETfragment",
         "address: http://" + here + " (stored)"},
        {false, "http://" + here + "/@evil.example?SECRETquery", "address: http://" + here + " (stored)"},
        {false, "http://" + here + "?SECRETquery", "address: http://" + here + " (stored)"},
        {false, "suser:SECRETaddr@" + here, "address: (an address that cannot be read) (stored)"},
        {false, "http://suser:SECRETaddr@" + here + "/api/?token=SECRETquery",
         "address: http://" + here + " (credentials removed) (stored)"},
        {true, "http://puser:SECRETproxy@" + proxy, "proxy: http://" + proxy + " (credentials removed)"},
        {true, "http://puser@" + proxy + "/", "proxy: http://" + proxy + " (credentials removed)"},
        {true, "http://:SECRETproxy@" + proxy, "proxy: http://" + proxy + " (credentials removed)"},
        {true, "http://puser:SECRET%2Fproxy@" + proxy, "proxy: http://" + proxy + " (credentials removed)"},
        {true, "http://" + proxy + "/SECRETpath", cannotBeRead},
        {true, "http://" + proxy + "?SECRETquery", cannotBeRead},
        {true, "http://" + proxy + "#SECRETfragment", cannotBeRead},
        {true, "http://puser:SECRETproxy@" + proxy + "/@evil.example", cannotBeRead},
        {true, "http://puser:SECRET/proxy@" + proxy, cannotBeRead},
        {true, "socks5://puser:SECRETproxy@" + proxy, "proxy: none, direct"},
    };
    for (const Form& form : forms)
    {
        SCOPED_TRACE(form.address);
        Machine machine;
        const Standin standin(machine.home(), "");
        machine.setEnv(standin.env());
        workingSetUp(machine, service.baseUrl());
        if (form.isProxy)
        {
            // A service that is not on this machine goes through the proxy.
            machine.storeServer("http://signer.korvanta.example");
            machine.setEnv("http_proxy=" + form.address);
            machine.setEnv("https_proxy=" + form.address);
        }
        else
        {
            machine.storeServer(form.address);
        }
        const Outcome run = machine.diagnose();
        EXPECT_NE(run.report.find(form.shown), std::string::npos) << run.report;
        EXPECT_FALSE(run.log.empty());
        EXPECT_EQ(run.report.find("SECRET"), std::string::npos) << run.report;
        EXPECT_EQ(run.log.find("SECRET"), std::string::npos) << run.log;
    }
}
