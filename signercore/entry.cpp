/*
 * Gives the library a single C entry point: a caller passes the interface number it was built with
 * and gets a shared object whose methods hand on to the session class, the API helper and the
 * diagnostics functions.
 */
#include "api/korvantaapihelper.h"
#include "core/signercore.h"
#include "diagnostics/report.h"
#include "session/signingsession.h"

namespace {

class SignerCore final : public ISignerCore
{
public:
    std::unique_ptr<ISigningSession> NewSession(ISessionView& view, meridian::ILogTarget& moduleLog) override
    {
        return std::make_unique<CSigningSession>(view, moduleLog);
    }

    std::string DefaultServerUrl() const override { return KorvantaApiHelper::DefaultApiUrl(); }

    diagnostics::Outcome RunDiagnostics(const diagnostics::Inputs& inputs, const diagnostics::LineSink& sink,
                                        const diagnostics::Cancellation& cancellation) override
    {
        return diagnostics::Run(inputs, sink, cancellation);
    }

    diagnostics::Inputs RunInputs() const override { return diagnostics::RunInputs(); }
    void SetRunLogFile(const std::string& path) override { diagnostics::SetRunLogFile(path); }
    void SetModuleTrace(bool on) override { diagnostics::SetModuleTrace(on); }
};

} // namespace

// The one symbol the library exports (exports.map hides the rest on ELF).
#ifdef _WIN32
#define KORVANTA_CORE_EXPORT __declspec(dllexport)
#else
#define KORVANTA_CORE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KORVANTA_CORE_EXPORT ISignerCore* korvanta_signer_core(unsigned interfaceVersion)
{
    // Checked before the object is handed out: virtual calls through a differently laid out
    // interface would land in the wrong functions. Callers must expect null.
    if (interfaceVersion != kSignerCoreInterface)
        return nullptr;
    // Built on the first matching call and owned by the library, so callers must not delete it.
    static SignerCore core;
    return &core;
}
