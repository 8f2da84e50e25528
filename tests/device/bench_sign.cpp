// What device::Sign costs on each of four modules (the stand-in, SoftHSM2,
// tpm2-pkcs11 over a software TPM, OpenSC over pcscd with an emulated card in
// a virtual reader), next to the bare PKCS#11 calls it makes and to
// pkcs11-tool signing with the same key. Prints the ratios per module, and
// what the check of the signature against the token's key (part of
// device::Sign) costs: its median and worst next to those of device::Sign.
// Built, not run by CTest: bench_sign [benchmark options]

#include "common/wxlogtarget.h"
#include "device/dersignature.h"
#include "device/devicesigning.h"
#include "device/keycheck.h"
#include "qmod-shared-lib/src/qmod.h"
#include "qmod-shared-lib/src/qmodcontext.h"
#include "tests/device/card_token.h"
#include "tests/device/softhsm_token.h"
#include "tests/device/tpm_token.h"

#include <wx/init.h>
#include <wx/log.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using Bytes = std::vector<unsigned char>;

// One row of the comparison. The name ends the benchmark names, and main looks the times up again
// by it, so two modules must not share one.
struct Module
{
    const char* name;
    std::string path;
    const char* pin;
};

// Set in main from the SoftHSM token's directory before the benchmarks run; pkcs11Tool keeps its
// hash and signature files there for every module.
std::string g_workDir;

// Makes the module the process's one loaded module and finds its token's
// slot; the benchmark stops with an error when that fails.
bool useModule(benchmark::State& state, const Module& module, CK_SLOT_ID& slot)
{
    wxLogNull quiet; // the toolkit's records of the maker's symbols that another module lacks
    qmodResetForTesting();
    if (iLoadLib(qmodModule(), qmodFunctionList(), module.path) != QmodLoad::Loaded)
    {
        state.SkipWithError("cannot load the module");
        return false;
    }
    meridian::WxLogTarget target;
    // An empty text from ProvePin means success. The slot it is given here is the one the callers
    // then sign on.
    if (!device::ProvePin(target, module.pin, slot).empty())
    {
        state.SkipWithError("the PIN is refused");
        return false;
    }
    return true;
}

// Times whole device::Sign calls. Loading the module and proving the PIN happen before the loop,
// so they are not part of the measured time.
void deviceSign(benchmark::State& state, const Module& module)
{
    CK_SLOT_ID slot = 0;
    if (!useModule(state, module, slot))
        return;
    meridian::WxLogTarget target;
    // The 32 bytes of 0x42 are also what directSequence and pkcs11Tool sign, which keeps the three
    // times comparable.
    const Bytes hash(32, 0x42);
    Bytes signature;
    for (auto _ : state)
    {
        device::Sign(target, module.pin, slot, hash, signature);
        benchmark::DoNotOptimize(signature.data());
    }
}

// The same calls as device::Sign, without its guards, texts and logging.
void directSequence(benchmark::State& state, const Module& module)
{
    CK_SLOT_ID slot = 0;
    if (!useModule(state, module, slot))
        return;
    CK_FUNCTION_LIST_PTR f = qmodFunctionList();
    // Hash, PIN and label are writable copies because the PKCS#11 calls take pointers to non-const
    // data.
    Bytes hash(32, 0x42);
    std::string pin = module.pin;
    std::string label = device::kKeyLabel;
    Bytes signature;
    for (auto _ : state)
    {
        // C_Initialize to C_Finalize lie inside the loop, so an iteration pays for starting the
        // library, the login and the key search as well as for the signature.
        f->C_Initialize(nullptr);
        CK_SESSION_HANDLE session = 0;
        f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
        CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE search[] = {{CKA_LABEL, label.data(), label.size()},
                                 {CKA_CLASS, &objectClass, sizeof objectClass}};
        CK_OBJECT_HANDLE keys[64];
        CK_ULONG found = 0;
        f->C_FindObjectsInit(session, search, 2);
        f->C_FindObjects(session, keys, 64, &found);
        f->C_FindObjectsFinal(session);
        // CKM_ECDSA signs the hash as it is given and returns r and s as plain bytes side by side,
        // hence the DER encoding after C_Sign.
        CK_MECHANISM mechanism = {CKM_ECDSA, nullptr, 0};
        f->C_SignInit(session, &mechanism, keys[0]);
        unsigned char raw[device::kRawSignatureSize];
        CK_ULONG length = sizeof raw;
        f->C_Sign(session, hash.data(), hash.size(), raw, &length);
        device::EncodeDerSignature(raw, signature);
        f->C_CloseSession(session);
        f->C_Finalize(nullptr);
        benchmark::DoNotOptimize(signature.data());
    }
}

// Times a new process per iteration: the shell, the tool's start and its own loading of the module
// all count. It does without useModule because nothing is called in this process; the tool finds
// the token through the environment it inherits.
void pkcs11Tool(benchmark::State& state, const Module& module)
{
    const std::string hashFile = g_workDir + "/hash.bin";
    std::ofstream(hashFile, std::ios::binary) << std::string(32, '\x42');
    // The tool's output is discarded so that it does not mix with the benchmark table; only its
    // exit status is looked at.
    const std::string command = std::string("pkcs11-tool --module ") + module.path + " --sign -m ECDSA --login --pin " +
                                module.pin + " --label korvanta -i " + hashFile + " -o " + g_workDir +
                                "/signature.bin >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("pkcs11-tool failed");
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Both values are in milliseconds and stay 0 when there was nothing to measure.
struct Spread
{
    double median = 0;
    double worst = 0;
};

// Takes its own copy because it sorts. With 50 times the median is ms[25], the upper of the two
// middle values, and the worst is the last. An empty list returns early, as back() needs at least
// one element.
Spread spreadOf(std::vector<double> ms)
{
    if (ms.empty())
        return {};
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// The check alone, timed run by run in one logged-in session on a signature
// the token made, next to whole device::Sign calls (which include it).
void printCheckCost(const Module& module, int runs)
{
    wxLogNull quiet;
    qmodResetForTesting();
    CK_SLOT_ID slot = 0;
    meridian::WxLogTarget target;
    if (iLoadLib(qmodModule(), qmodFunctionList(), module.path) != QmodLoad::Loaded ||
        !device::ProvePin(target, module.pin, slot).empty())
    {
        std::printf("%-9s check: the module or its PIN failed\n", module.name);
        return;
    }
    const Bytes hash(32, 0x42);
    std::vector<double> signs;
    Bytes signature;
    for (int i = 0; i < runs; ++i)
    {
        // The clock is read around device::Sign alone, so growing the list of times is not
        // counted.
        const auto start = Clock::now();
        device::Sign(target, module.pin, slot, hash, signature);
        signs.push_back(millisecondsSince(start));
    }

    std::vector<double> checks;
    {
        // The session is declared after the bracket and the context, so it is destroyed before
        // them, and the whole group is gone before the results are printed.
        QmodBracket bracket;
        bracket.initialize();
        CK_FUNCTION_LIST_PTR f = bracket.functions();
        QmodContext context(target);
        QmodSession session(bracket);
        std::string error;
        // The login, the key search and the one signature below come before the timed loop; what
        // remains in it is the check alone.
        context.rvLogin(session, error, slot, module.pin, CKU_USER, CKF_SERIAL_SESSION);
        CK_MECHANISM mechanism = {CKM_ECDSA, nullptr, 0};
        unsigned char raw[device::kRawSignatureSize] = {};
        CK_ULONG length = sizeof raw;
        const CK_OBJECT_HANDLE key = device::GetKeyHandle(context, session, device::kKeyLabel);
        f->C_SignInit(session.handle(), &mechanism, key);
        // The same raw signature is checked in every run. The const_cast is needed only for the
        // parameter's type, since C_Sign reads the hash and writes to raw and length.
        f->C_Sign(session.handle(), const_cast<CK_BYTE_PTR>(hash.data()), hash.size(), raw, &length);
        for (int i = 0; i < runs; ++i)
        {
            const auto start = Clock::now();
            const device::KeyCheck outcome = device::CheckOnDevice(context, session, key, hash, raw).outcome;
            checks.push_back(millisecondsSince(start));
            if (outcome != device::KeyCheck::Verified)
            {
                std::printf("%-9s check: the token's own signature did not verify\n", module.name);
                break;
            }
        }
    }
    const Spread sign = spreadOf(signs);
    const Spread check = spreadOf(checks);
    // For example, a median check of 2 ms beside a median signing of 40 ms prints as 5%. A signing
    // median of 0 prints 0% instead of dividing by zero.
    std::printf("%-9s check before upload: median %.3f ms, worst %.3f ms; device::Sign with it: median %.3f ms, "
                "worst %.3f ms; the check is %.0f%% of the median signing (%d runs each)\n",
                module.name, check.median, check.worst, sign.median, sign.worst,
                sign.median > 0 ? 100 * check.median / sign.median : 0.0, runs);
}

// Keeps the mean real time per iteration of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Stores the times first, then lets the base class print the usual table. Aggregate rows, such
    // as the mean over repetitions, are left out, and a repeated benchmark keeps its last run.
    // Real time is used because the CPU time of this process would miss the work of pkcs11-tool: 3
    // s over 100 iterations is stored as 0.03.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
        ConsoleReporter::ReportRuns(runs);
    }

    // Returns 0 for a benchmark with no stored time, for instance one filtered out on the command
    // line; main then leaves the ratio out. The name must match exactly, so an option that the
    // library appends to it, such as "/real_time", would have to be added to the lookup too.
    double seconds(const std::string& name) const
    {
        const auto found = m_seconds.find(name);
        return found == m_seconds.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    // Keeps wxWidgets up for the whole of main, since the log target and wxLogNull are used until
    // the last check.
    wxInitializer initializer;
    benchmark::Initialize(&argc, argv);
    // One token per module, side by side: each module is pointed at its own
    // by environment variables of its own.
    unsetenv("QMOD_STANDIN_CONFIG");
    testutil::SoftHsmToken softhsm(KORVANTA_BENCH_WORK_DIR, true);
    testutil::TpmToken tpm(KORVANTA_BENCH_WORK_DIR, true);
    // The true asks for the key pair labelled "korvanta", the label that pkcs11Tool passes on its
    // command line.
    testutil::CardToken card(KORVANTA_BENCH_WORK_DIR, true);
    g_workDir = softhsm.directory();
    const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    static const std::vector<Module> modules = {
        {"standin", bin + "/qmod.so", "123456"},
        {"softhsm2", testutil::SoftHsmToken::kModule, testutil::SoftHsmToken::kPin},
        {"tpm2", testutil::TpmToken::kModule, testutil::TpmToken::kPin},
        {"pcsc", testutil::CardToken::kModule, testutil::CardToken::kPin},
    };
    for (const Module& module : modules)
    {
        const std::string suffix = std::string("/") + module.name;
        benchmark::RegisterBenchmark(("deviceSign" + suffix).c_str(), deviceSign, module)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("directSequence" + suffix).c_str(), directSequence, module)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("pkcs11Tool" + suffix).c_str(), pkcs11Tool, module)
            ->Unit(benchmark::kMillisecond);
    }

    RatioReporter reporter;
    // The reporter is filled during this call, so the ratios can only be read after it.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Module& module : modules)
    {
        const std::string suffix = std::string("/") + module.name;
        const double sign = reporter.seconds("deviceSign" + suffix);
        const double direct = reporter.seconds("directSequence" + suffix);
        const double tool = reporter.seconds("pkcs11Tool" + suffix);
        std::printf("%-9s device::Sign %.3f ms", module.name, sign * 1e3);
        // A ratio above 1 means device::Sign is slower: 30 ms against 25 ms prints 1.200. Without
        // both times there is no ratio.
        if (sign > 0 && direct > 0)
            std::printf("; / direct PKCS#11 sequence %.3f", sign / direct);
        if (sign > 0 && tool > 0)
            std::printf("; / pkcs11-tool --sign %.3f", sign / tool);
        std::printf("\n");
    }
    for (const Module& module : modules)
        printCheckCost(module, 50);
    // Comes while the three tokens still exist; their destructors run only when main returns.
    qmodResetForTesting();
    benchmark::Shutdown();
    return 0;
}
