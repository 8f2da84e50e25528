#include "diagnostics/report.h"

#include "diagnostics/reporter.h"
#include "qmod-shared-lib/src/qmodtrace.h"

namespace diagnostics {

void SetModuleTrace(bool on)
{
    qmodtrace::SetModuleTrace(on);
}

bool ModuleTraceOn()
{
    return qmodtrace::ModuleTraceOn();
}

void Reporter::Raw(const std::string& text)
{
    m_sink(text);
}

void Reporter::Begin(const char* check, const std::string& title)
{
    m_check = check;
    m_sink("");
    m_sink("== " + title + " ==");
}

void Reporter::Line(const std::string& text)
{
    m_sink("  " + text);
}

void Reporter::Pass(const std::string& summary)
{
    m_sink("  result: " + summary);
}

void Reporter::Fail(const std::string& reason)
{
    m_sink("  result: FAILED: " + reason);
    if (m_firstFailure.empty())
        m_firstFailure = m_check + ": " + reason;
}

void Reporter::Skip(const std::string& reason)
{
    m_sink("  result: not checked: " + reason);
}

std::string Printable(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text)
        shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return shown;
}

Outcome RunChecks(const Inputs& inputs, const LineSink& sink, const Cancellation& cancellation)
{
    Reporter report(sink, cancellation);
    report.Raw("Korvanta Signer diagnostics");

    // The report shows the module calls it makes itself, whatever the
    // setting; they go to the log as well.
    qmodtrace::ScopedSink trace([&report](const std::string& record) { report.Line("trace: " + record); });

    const auto steps = {
        +[](Reporter& r, const Inputs& in, bool&) { CheckApplication(r, in); },
        +[](Reporter& r, const Inputs& in, bool&) { CheckScheme(r, in); },
        +[](Reporter& r, const Inputs&, bool& loaded) { loaded = CheckModule(r); },
        +[](Reporter& r, const Inputs&, bool& loaded) { CheckTokensAndKey(r, loaded); },
        +[](Reporter& r, const Inputs& in, bool&) { CheckService(r, in); },
    };
    bool moduleLoaded = false;
    for (const auto& step : steps)
    {
        if (cancellation.cancelled())
            break;
        step(report, inputs, moduleLoaded);
    }

    Outcome outcome;
    outcome.cancelled = cancellation.cancelled();
    outcome.firstFailure = report.FirstFailure();
    outcome.ready = !outcome.cancelled && outcome.firstFailure.empty();
    sink("");
    if (outcome.cancelled)
        sink("Cancelled: the checks did not finish.");
    else if (outcome.ready)
        sink("Ready: a signing session can run here.");
    else
        sink("Not ready: the first failing check is " + outcome.firstFailure);
    return outcome;
}

} // namespace diagnostics
