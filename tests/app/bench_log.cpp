// Figures, not checks: what one log record costs with its per-record Sync,
// and what parsing a sign command costs, typical and huge.
#include "app/logtostream.h"
#include "session/signcommand.h"
#include "tests/common/testutil.h"

#include <benchmark/benchmark.h>

#include <wx/init.h>

namespace {

void BM_LogRecordToFile(benchmark::State& state)
{
    // Declared first, so the folder outlives the log, which is deleted by hand further down.
    const testutil::TempDir dir;
    wxLog* before = wxLog::GetActiveTarget();
    auto* log = new LogToStream(new wxFileOutputStream(wxString((dir / "bench.log").string())));
    for (auto _ : state)
        wxLogInfo("Signed %d bytes in slot %lu", 64, 1ul);
    // The earlier target goes back in right after, so later log calls cannot reach the deleted
    // object.
    delete log;
    wxLog::SetActiveTarget(before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogRecordToFile);

void BM_ParseSignCommand(benchmark::State& state)
{
    const std::string filler(static_cast<size_t>(state.range(0)), 'x');
    // The filler goes in twice beside 72 fixed characters: an argument of 36 gives a command of
    // 144.
    const wxString command = wxString::FromUTF8("korvanta-signer:?token=" + filler + "&jwt=" + filler +
                                                "&api=https%3A%2F%2Fapi.korvanta.example%2Fv1");
    for (auto _ : state)
    {
        // Fresh strings on each pass keep capacity from carrying over; their construction and
        // destruction are timed too.
        std::string token, jwt, api;
        benchmark::DoNotOptimize(ParseSignCommand(command, token, jwt, api));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(command.length()));
}
BENCHMARK(BM_ParseSignCommand)->Arg(36)->Arg(1 << 20);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    // A stricter level would drop the wxLogInfo records before they reach the file.
    wxLog::SetLogLevel(wxLOG_Info);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
