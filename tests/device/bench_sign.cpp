// What device::Sign costs on each of four modules (the stand-in, SoftHSM2,
// tpm2-pkcs11 over a software TPM, OpenSC over pcscd with an emulated card in
// a virtual reader), next to the bare PKCS#11 calls it makes and to
// pkcs11-tool signing with the same key. Prints the ratios per module.
// Built, not run by CTest: bench_sign [benchmark options]

#include "common/wxlogtarget.h"
#include "device/dersignature.h"
#include "device/devicesigning.h"
#include "qmod-shared-lib/src/qmod.h"
#include "tests/device/card_token.h"
#include "tests/device/softhsm_token.h"
#include "tests/device/tpm_token.h"

#include <wx/init.h>
#include <wx/log.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using Bytes = std::vector<unsigned char>;

struct Module
{
    const char* name;
    std::string path;
    const char* pin;
};

std::string g_workDir;

// Makes the module the process's one loaded module and finds its token's
// slot; the benchmark stops with an error when that fails.
bool useModule(benchmark::State& state, const Module& module, CK_SLOT_ID& slot)
{
    wxLogNull quiet; // the toolkit's records of the maker's symbols that another module lacks
    qmodResetForTesting();
    if (iLoadLib(qmodModule(), qmodFunctionList(), module.path) != 0)
    {
        state.SkipWithError("cannot load the module");
        return false;
    }
    meridian::WxLogTarget target;
    if (!device::ProvePin(target, module.pin, slot).empty())
    {
        state.SkipWithError("the PIN is refused");
        return false;
    }
    return true;
}

void deviceSign(benchmark::State& state, const Module& module)
{
    CK_SLOT_ID slot = 0;
    if (!useModule(state, module, slot))
        return;
    meridian::WxLogTarget target;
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
    Bytes hash(32, 0x42);
    std::string pin = module.pin;
    std::string label = device::kKeyLabel;
    Bytes signature;
    for (auto _ : state)
    {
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

void pkcs11Tool(benchmark::State& state, const Module& module)
{
    const std::string hashFile = g_workDir + "/hash.bin";
    std::ofstream(hashFile, std::ios::binary) << std::string(32, '\x42');
    const std::string command = std::string("pkcs11-tool --module ") + module.path + " --sign -m ECDSA --login --pin " +
                                module.pin + " --label korvanta -i " + hashFile + " -o " + g_workDir +
                                "/signature.bin >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("pkcs11-tool failed");
}

// Keeps the mean real time per iteration of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
        ConsoleReporter::ReportRuns(runs);
    }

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
    wxInitializer initializer;
    benchmark::Initialize(&argc, argv);
    // One token per module, side by side: each module is pointed at its own
    // by environment variables of its own.
    unsetenv("QMOD_STANDIN_CONFIG");
    testsupport::SoftHsmToken softhsm(KORVANTA_BENCH_WORK_DIR, true);
    testsupport::TpmToken tpm(KORVANTA_BENCH_WORK_DIR, true);
    testsupport::CardToken card(KORVANTA_BENCH_WORK_DIR, true);
    g_workDir = softhsm.directory();
    const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    static const std::vector<Module> modules = {
        {"standin", bin + "/qmod.so", "123456"},
        {"softhsm2", testsupport::SoftHsmToken::kModule, testsupport::SoftHsmToken::kPin},
        {"tpm2", testsupport::TpmToken::kModule, testsupport::TpmToken::kPin},
        {"pcsc", testsupport::CardToken::kModule, testsupport::CardToken::kPin},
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
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Module& module : modules)
    {
        const std::string suffix = std::string("/") + module.name;
        const double sign = reporter.seconds("deviceSign" + suffix);
        const double direct = reporter.seconds("directSequence" + suffix);
        const double tool = reporter.seconds("pkcs11Tool" + suffix);
        std::printf("%-9s device::Sign %.3f ms", module.name, sign * 1e3);
        if (sign > 0 && direct > 0)
            std::printf("; / direct PKCS#11 sequence %.3f", sign / direct);
        if (sign > 0 && tool > 0)
            std::printf("; / pkcs11-tool --sign %.3f", sign / tool);
        std::printf("\n");
    }
    qmodResetForTesting();
    benchmark::Shutdown();
    return 0;
}
