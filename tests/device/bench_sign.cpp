// How much device::Sign costs over the bare PKCS#11 calls it makes, and over
// pkcs11-tool signing with the same SoftHSM2 key. Prints both ratios.
// Built, not run by CTest: bench_sign [benchmark options]

#include "common/wxlogtarget.h"
#include "qmod-shared-lib/src/qmod.h"
#include "tests/device/softhsm_token.h"
#include "ui/device/dersignature.h"
#include "ui/device/devicesigning.h"

#include <wx/init.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace {

using Bytes = std::vector<unsigned char>;

CK_SLOT_ID g_slot = 0;
std::string g_workDir;

void deviceSign(benchmark::State& state)
{
    meridian::WxLogTarget target;
    const Bytes hash(32, 0x42);
    Bytes signature;
    for (auto _ : state)
    {
        device::Sign(target, testsupport::SoftHsmToken::kPin, g_slot, hash, signature);
        benchmark::DoNotOptimize(signature.data());
    }
}

// The same calls as device::Sign, without its guards, texts and logging.
void directSequence(benchmark::State& state)
{
    CK_FUNCTION_LIST_PTR f = qmodFunctionList();
    Bytes hash(32, 0x42);
    std::string pin = testsupport::SoftHsmToken::kPin;
    std::string label = device::kKeyLabel;
    Bytes signature;
    for (auto _ : state)
    {
        f->C_Initialize(nullptr);
        CK_SESSION_HANDLE session = 0;
        f->C_OpenSession(g_slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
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

void pkcs11Tool(benchmark::State& state)
{
    const std::string hashFile = g_workDir + "/hash.bin";
    std::ofstream(hashFile, std::ios::binary) << std::string(32, '\x42');
    const std::string command = std::string("pkcs11-tool --module ") + testsupport::SoftHsmToken::kModule +
                                " --sign -m ECDSA --login --pin " + testsupport::SoftHsmToken::kPin +
                                " --label korvanta -i " + hashFile + " -o " + g_workDir +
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
                m_seconds[run.run_name.function_name] = run.real_accumulated_time / run.iterations;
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

BENCHMARK(deviceSign)->Unit(benchmark::kMillisecond);
BENCHMARK(directSequence)->Unit(benchmark::kMillisecond);
BENCHMARK(pkcs11Tool)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    wxInitializer initializer;
    benchmark::Initialize(&argc, argv);
    testsupport::SoftHsmToken token(KORVANTA_BENCH_WORK_DIR, true);
    g_workDir = token.directory();
    if (iLoadLib(qmodModule(), qmodFunctionList(), testsupport::SoftHsmToken::kModule) != 0)
    {
        std::fprintf(stderr, "cannot load %s\n", testsupport::SoftHsmToken::kModule);
        return 1;
    }
    meridian::WxLogTarget target;
    const std::string error = device::ProvePin(target, testsupport::SoftHsmToken::kPin, g_slot);
    if (!error.empty())
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double sign = reporter.seconds("deviceSign");
    const double direct = reporter.seconds("directSequence");
    const double tool = reporter.seconds("pkcs11Tool");
    if (sign > 0 && direct > 0)
        std::printf("device::Sign / direct PKCS#11 sequence: %.3f\n", sign / direct);
    if (sign > 0 && tool > 0)
        std::printf("device::Sign / pkcs11-tool --sign:       %.3f\n", sign / tool);
    benchmark::Shutdown();
    return 0;
}
