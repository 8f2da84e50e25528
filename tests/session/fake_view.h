#pragma once

// The session's view in tests: it records every call in order and answers
// the PIN prompt and the retry question from a script, so that a whole
// session runs without a display.

#include "session/sessionview.h"
#include "tests/common/pump.h"

#include <wx/string.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class CSigningSession;

// Readable failure messages.
inline void PrintTo(const wxString& text, std::ostream* out)
{
    *out << '"' << text.utf8_string() << '"';
}

namespace testutil {

class FakeView : public ISessionView
{
public:
    using Clock = std::chrono::steady_clock;

    // The session whose Close the view's CloseView calls, as the window's close does.
    void Attach(CSigningSession& session) { m_session = &session; }

    // The script. A PIN prompt takes the next entry (nullopt: the user
    // cancels it); the retry question the next answer. A question that the
    // script has no answer for fails the test and is declined.
    std::deque<std::optional<std::string>> pins;
    std::deque<bool> retries;
    // Run while a PIN prompt or an error box is up, to look at the session then.
    std::function<void()> whilePinAsked;
    std::function<void(const wxString&)> whileErrorShown;

    // The module waits the session showed, in order: "working" or
    // "pinPad(document | host)", each followed by "ended" when it went.
    // Kept apart from calls: a wait shows in the label of a window only.
    std::vector<std::string> deviceWaits;
    // Run as a wait is shown, from the session's wait: to close the view or
    // stop waiting there, as a user would.
    std::function<void()> whileDeviceWaitShown;

    // Every call, in order: "AppendFragment(<br/>Done.)", "SetStatusLabel()",
    // "PulseGauge()", "SetGaugeValue(0)", "AskPin()", "AskRetry()",
    // "ShowError(text)", "ShowSuccess()", "OpenLink(url)", "CloseView()".
    std::vector<std::string> calls;
    // The calls of one kind ("ShowError", "AskRetry", ...), with their argument.
    std::vector<std::string> CallsOf(const std::string& name) const;

    // Whether the buffer that the last PIN prompt filled still holds that PIN
    // anywhere in its room. Only while the session holds the buffer: from
    // whileErrorShown of a box of the PIN step.
    bool PinStillInBuffer() const;

    // What a window would show now.
    const wxString& Page() const { return m_page; }
    const wxString& Label() const { return m_label; }
    std::optional<int> Gauge() const { return m_gauge; } // nullopt: never set
    const std::vector<Clock::time_point>& PulseTimes() const { return m_pulses; }

    void AppendFragment(const wxString& html) override;
    void SetStatusLabel(const wxString& text) override;
    void PulseGauge() override;
    void SetGaugeValue(int value) override;
    bool AskPin(const PinRequest& request, std::string& pin) override;
    bool AskRetry() override;
    void ShowDeviceWait(const DeviceWait& wait) override;
    void EndDeviceWait() override;
    void ShowError(const wxString& text) override;
    void ShowSuccess() override;
    void OpenLink(const wxString& url) override;
    void CloseView() override;

private:
    void Record(const std::string& name, const wxString& argument = wxString());

    CSigningSession* m_session = nullptr;
    const std::string* m_pinBuffer = nullptr;
    std::string m_lastPin;
    wxString m_page;
    wxString m_label;
    std::optional<int> m_gauge;
    std::vector<Clock::time_point> m_pulses;
};

} // namespace testutil
