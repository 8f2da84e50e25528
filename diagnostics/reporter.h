#pragma once

#include "diagnostics/report.h"

#include <string>

namespace diagnostics {

// Writes the report's sections and remembers the first check that failed.
class Reporter
{
public:
    Reporter(const LineSink& sink, const Cancellation& cancellation) : m_sink(sink), m_cancellation(cancellation) {}

    // A check's heading; the check's name is what a failure is reported under.
    void Begin(const char* check, const std::string& title);
    // One line of the check under way.
    void Line(const std::string& text);
    void Pass(const std::string& summary = "ok");
    void Fail(const std::string& reason);
    // A check that could not run because an earlier one failed.
    void Skip(const std::string& reason);

    bool Cancelled() const { return m_cancellation.cancelled(); }
    const std::string& FirstFailure() const { return m_firstFailure; }
    void Raw(const std::string& text);

private:
    const LineSink& m_sink;
    const Cancellation& m_cancellation;
    std::string m_check;
    std::string m_firstFailure;
};

// The individual checks; each begins its own section and ends it with
// Pass, Fail or Skip.
void CheckApplication(Reporter& report, const Inputs& inputs);
void CheckScheme(Reporter& report, const Inputs& inputs);
// True when a vetted module library is loaded.
bool CheckModule(Reporter& report);
// The tokens and, on the slot that GetPIN would use, the key.
void CheckTokensAndKey(Reporter& report, bool moduleLoaded);
void CheckService(Reporter& report, const Inputs& inputs);

// Outside text (a label from the token, an address or error from the
// service) as the report shows it: every control character (C0, DEL, C1),
// line and paragraph separator, default-ignorable character (bidi controls
// among them) and every byte that is not part of valid UTF-8 becomes "?", so
// that a line of the report stays one line, reads in the order it is
// written, and pastes into a ticket as it shows. Every line the Reporter
// writes passes through it.
std::string Printable(const std::string& text);

} // namespace diagnostics
