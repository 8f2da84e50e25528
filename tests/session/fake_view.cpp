/*
 * Plays the user for a signing session: calls from the session are logged, and prompts are
 * answered from queues that the test fills. Optional hooks run synchronously inside the call,
 * after it has been logged, so a test can inspect or act on the session while the prompt, wait or
 * box counts as open. Closing the view passes on to the attached session.
 */
#include "tests/session/fake_view.h"

#include "session/signingsession.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <string_view>
#include <thread>

namespace testutil {

std::vector<std::string> FakeView::CallsOf(const std::string& name) const
{
    std::vector<std::string> found;
    for (const std::string& call : calls)
        if (call.rfind(name + "(", 0) == 0)
            found.push_back(call);
    return found;
}

void FakeView::Record(const std::string& name, const wxString& argument)
{
    calls.push_back(name + "(" + argument.utf8_string() + ")");
}

void FakeView::AppendFragment(const wxString& html)
{
    Record("AppendFragment", html);
    m_page += html;
}

void FakeView::SetStatusLabel(const wxString& text)
{
    Record("SetStatusLabel", text);
    m_label = text;
}

void FakeView::PulseGauge()
{
    Record("PulseGauge");
    m_pulses.push_back(Clock::now());
}

void FakeView::SetGaugeValue(int value)
{
    Record("SetGaugeValue", wxString::Format("%d", value));
    m_gauge = value;
}

bool FakeView::AskPin(const PinRequest& request, std::string& pin)
{
    Record("AskPin", request.documentName + " | " + request.serviceHost);
    // Runs before the queue is read, so the hook can still add the answer.
    if (whilePinAsked)
        whilePinAsked();
    if (pins.empty())
    {
        ADD_FAILURE() << "a PIN prompt that the script does not answer";
        return false;
    }
    const std::optional<std::string> entry = pins.front();
    pins.pop_front();
    if (!entry)
        return false;
    // Into pin's own buffer, as the window does: the session reserved room
    // for it so that it never moves.
    pin.assign(*entry);
    // Only the address is kept, so it is valid just as long as the session keeps this string; the
    // copied PIN is what PinStillInBuffer searches for.
    m_pinBuffer = &pin;
    m_lastPin = *entry;
    return true;
}

bool FakeView::AskRetry()
{
    Record("AskRetry");
    if (retries.empty())
    {
        ADD_FAILURE() << "a retry question that the script does not answer";
        return false;
    }
    const bool answer = retries.front();
    retries.pop_front();
    return answer;
}

bool FakeView::PinStillInBuffer() const
{
    // An empty PIN would be found in any buffer, so it counts as not held.
    if (!m_pinBuffer || m_lastPin.empty())
        return false;
    // The whole room, beyond the text's current end too: a wipe that only
    // cleared the text would leave the PIN there.
    const std::string_view room(m_pinBuffer->data(), m_pinBuffer->capacity());
    return room.find(m_lastPin) != std::string_view::npos;
}

void FakeView::ShowDeviceWait(const DeviceWait& wait)
{
    // An empty document name gives "pinPad( | host)".
    deviceWaits.push_back(
        wait.pinPad ? "pinPad(" + (wait.request.documentName + " | " + wait.request.serviceHost).utf8_string() + ")"
                    : std::string("working"));
    if (whileDeviceWaitShown)
        whileDeviceWaitShown();
}

void FakeView::EndDeviceWait()
{
    deviceWaits.push_back("ended");
}

void FakeView::ShowError(const wxString& text)
{
    Record("ShowError", text);
    if (whileErrorShown)
        whileErrorShown(text);
}

void FakeView::ShowSuccess()
{
    Record("ShowSuccess");
}

void FakeView::OpenLink(const wxString& url)
{
    Record("OpenLink", url);
}

void FakeView::CloseView()
{
    Record("CloseView");
    // Without an earlier Attach the call is only logged.
    if (m_session)
        m_session->Close();
}

} // namespace testutil
