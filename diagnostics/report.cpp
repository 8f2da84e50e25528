#include "diagnostics/report.h"

#include "diagnostics/reporter.h"
#include "qmod-shared-lib/src/qmodtrace.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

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
    m_sink(Printable(text));
}

void Reporter::Begin(const char* check, const std::string& title)
{
    m_check = check;
    m_sink("");
    m_sink("== " + Printable(title) + " ==");
}

void Reporter::Line(const std::string& text)
{
    m_sink("  " + Printable(text));
}

void Reporter::Pass(const std::string& summary)
{
    m_sink("  result: " + Printable(summary));
}

void Reporter::Fail(const std::string& reason)
{
    m_sink("  result: FAILED: " + Printable(reason));
    if (m_firstFailure.empty())
        m_firstFailure = m_check + ": " + Printable(reason);
}

void Reporter::Skip(const std::string& reason)
{
    m_sink("  result: not checked: " + Printable(reason));
}

namespace {

// What would change how a line reads without showing itself: control
// characters (C0, DEL and C1: U+0085 ends a line for some viewers, U+009B
// starts a terminal's escape sequence), line and paragraph separators, and
// every default-ignorable character (zero-width ones, the bidi controls that
// reorder what follows: U+202E, U+2066-2069, U+200E/F, U+061C).
bool hidden(UChar32 c)
{
    switch (u_charType(c))
    {
    case U_CONTROL_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        break;
    }
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

} // namespace

std::string Printable(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    int32_t at = 0;
    while (at < length)
    {
        const int32_t start = at;
        UChar32 c = 0;
        // Bytes that are not UTF-8 (a surrogate's bytes among them) come out
        // negative.
        U8_NEXT(bytes, at, length, c);
        if (c < 0 || hidden(c))
            shown += '?';
        else
            shown.append(text, static_cast<size_t>(start), static_cast<size_t>(at - start));
    }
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
