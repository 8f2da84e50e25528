// The session's side of the device steps: the PIN prompt through the view,
// the PIN state lines and the error boxes, and the waits for the module,
// whose work runs on workers. What happens on the module is in device/.

#include "common/msg_exception.h"
#include "common/settings.h"
#include "device/devicesigning.h"
#include "device/secret.h"
#include "session/documentname.h"
#include "session/signingsession.h"

#include <mbedtls/platform_util.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <chrono>

namespace {

// How long one turn of the wait may sleep when nothing happens. The module's
// answer comes as an event, which ends the turn at once; the short turn only
// bounds the wait where a toolkit loop does not wake for an event queued
// from another thread while an idle handler of its own runs.
constexpr unsigned long kWaitTurnMs = 10;

// What module work hands back, kept apart from the session's own buffers:
// work that the session stopped waiting for still writes here, and whatever
// it wrote is wiped when the last holder lets go.
struct DeviceResult
{
    std::string pin; // the worker's copy of a typed PIN
    CK_SLOT_ID slot = 0;
    std::string error;
    device::TokenLook look;
    std::vector<unsigned char> signature;
    std::shared_ptr<const std::vector<unsigned char>> hash;
    bool pinLocked = false;

    DeviceResult()
    {
        pin.reserve(device::kPinRoom);
        pinLocked = device::LockInMemory(pin.data(), pin.capacity() + 1);
    }
    ~DeviceResult()
    {
        device::Wipe(pin);
        if (pinLocked)
            device::UnlockMemory(pin.data(), pin.capacity() + 1);
        if (!signature.empty())
            mbedtls_platform_zeroize(signature.data(), signature.size());
    }
    DeviceResult(const DeviceResult&) = delete;
    DeviceResult& operator=(const DeviceResult&) = delete;
};

} // namespace

bool CSigningSession::TypedPinForced()
{
    return settings::OpenConfig()->ReadBool(settings::kTypedPinKey, false);
}

std::shared_ptr<CDeviceCall> CSigningSession::StartDeviceCall(std::function<void(CDeviceCall&)> work,
                                                              CDeviceCall::FailureShower shower)
{
    JoinFinishedWorkers();
    auto call = std::make_shared<CDeviceCall>(m_gate);
    call->SetFailureShower(std::move(shower));
    WorkerStep step = [call, work = std::move(work)](CSigningSession&, std::shared_ptr<void>&) {
        try
        {
            work(*call);
        }
        catch (...)
        {
            // Shown by the session, like a failure on this thread would be.
            call->Fail(std::current_exception());
        }
        call->Reach(CDeviceCall::Stage::Finished);
    };
    auto thread = std::make_unique<CWorkerThread>(this, nullptr, std::move(step), m_gate);
    if (thread->Start() != wxTHREAD_NO_ERROR)
    {
        wxLogError("Can't create thread!");
        throw msg_exception(
            _("Failed to continue the signing session: a worker thread could not be started.").utf8_string());
    }
    m_workers.push_back(std::move(thread));
    m_deviceCall = call;
    return call;
}

CSigningSession::WaitEnd CSigningSession::WaitForDevice(const ISessionView::DeviceWait& shown, CDeviceCall& call,
                                                        const std::function<bool()>& reached)
{
    // Events are handled by the loop that runs now (the window's). A session
    // driven without one handles its queued events itself and otherwise
    // sleeps on the call: a loop of its own would be the active loop that a
    // worker's queued event wakes, and the worker could reach it just as
    // the wait ends and the loop goes.
    wxAppConsole* app = wxAppConsole::GetInstance();
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();

    ++m_deviceWaits;
    m_view.ShowDeviceWait(shown);
    WaitEnd end = WaitEnd::Reached;
    for (;;)
    {
        if (m_closing)
        {
            end = WaitEnd::Closed;
            break;
        }
        if (m_waitAbandoned)
        {
            end = WaitEnd::Abandoned;
            break;
        }
        const unsigned seen = call.Progress();
        // The worker's records reach the log in order, before the box.
        wxLog::FlushActive();
        call.ShowPendingFailure();
        if (reached())
            break;
        if (loop)
            loop->DispatchTimeout(kWaitTurnMs);
        else
            call.WaitForProgress(seen, std::chrono::milliseconds(kWaitTurnMs));
        if (m_closing || m_waitAbandoned)
            continue;
        if (app)
            app->ProcessPendingEvents();
    }
    --m_deviceWaits;
    wxLog::FlushActive();
    // Once closed the view is going: it is told nothing more.
    if (!m_closing)
        m_view.EndDeviceWait();
    return end;
}

CSigningSession::WaitEnd CSigningSession::RunOnDevice(const ISessionView::DeviceWait& shown,
                                                      std::function<void(CDeviceCall&)> work)
{
    if (m_closing)
        return WaitEnd::Closed;
    const std::shared_ptr<CDeviceCall> call = StartDeviceCall(std::move(work));
    const WaitEnd end = WaitForDevice(shown, *call, [&call] { return call->Reached(CDeviceCall::Stage::Finished); });
    if (end != WaitEnd::Reached)
        call->Release();
    return end;
}

void CSigningSession::StopWaiting()
{
    if (!WaitingForDevice() || m_closing || m_waitAbandoned)
        return;
    m_waitAbandoned = true;
    wxLogWarning("The user stopped waiting for the security module.");
    if (m_deviceCall)
        m_deviceCall->Release();
    if (m_padLogin)
        m_padLogin->Release();
}

bool CSigningSession::GetPIN(CK_SLOT_ID& slot, std::string& pin)
{
    // A state line is added when the token says something new: the same
    // line twice in a row tells the user nothing more.
    const auto showPinState = [this](device::PinState state) {
        const wxString line = wxString::FromUTF8(device::PinStateLine(state));
        if (!line.empty() && !m_page.EndsWith(line))
            AppendFragment(line);
    };
    const ISessionView::DeviceWait working;

    auto look = std::make_shared<DeviceResult>();
    if (RunOnDevice(working, [look](CDeviceCall&) { look->look = device::LookAtToken(); }) != WaitEnd::Reached)
    {
        device::Wipe(pin);
        return false;
    }
    m_deviceCall->RethrowFailure();
    showPinState(look->look.pinState);
    if (look->look.pinPad && !TypedPinForced())
    {
        device::Wipe(pin);
        return GetPinOnPad(slot, showPinState);
    }

    if (!m_view.AskPin(ISessionView::PinRequest{m_documentName, ServiceHostText(m_serviceAddress)}, pin))
    {
        device::Wipe(pin);
        return false;
    }
    // A token with a pad counts an empty PIN as a try: it is never sent
    // there, and none is obtained.
    if (look->look.pinPad && pin.empty())
        return false;
    // An empty entry confirmed with OK is still tried: a token that refuses
    // it says so in its login box, like for any wrong PIN. The module works
    // with a copy of its own, so that the user can stop waiting without
    // leaving the worker a buffer that goes away.
    auto proof = std::make_shared<DeviceResult>();
    proof->pin.assign(pin);
    meridian::ILogTarget* log = &m_moduleLog;
    const auto work = [proof, log](CDeviceCall& call) {
        proof->error = device::ProvePin(*log, proof->pin, proof->slot,
                                        [&call, &proof](const std::string& reason, device::PinState state) {
                                            device::Wipe(proof->pin);
                                            call.ShowFailure(reason, state);
                                        });
        device::Wipe(proof->pin);
    };
    // The login is over: a refused PIN is gone before its box, which may
    // stay open for as long as the user leaves it.
    const std::shared_ptr<CDeviceCall> call =
        StartDeviceCall(work, [&](const std::string& reason, device::PinState state) {
            device::Wipe(pin);
            showPinState(state);
            m_view.ShowError(wxString::FromUTF8(reason));
        });
    const WaitEnd end = WaitForDevice(working, *call, [&call] { return call->Reached(CDeviceCall::Stage::Finished); });
    call->SetFailureShower({});
    if (end != WaitEnd::Reached)
    {
        call->Release();
        device::Wipe(pin);
        return false;
    }
    call->RethrowFailure();
    slot = proof->slot;
    // A token that accepts an empty PIN still gives no PIN to sign with: to
    // the caller the empty result reads as none obtained, so the retry
    // question follows and nothing is signed.
    if (proof->error.empty() && !pin.empty())
        return true;
    device::Wipe(pin);
    return false;
}

bool CSigningSession::GetPinOnPad(CK_SLOT_ID& slot, const std::function<void(device::PinState)>& showPinState)
{
    auto pad = std::make_shared<DeviceResult>();
    meridian::ILogTarget* log = &m_moduleLog;
    const auto work = [pad, log](CDeviceCall& call) {
        pad->error = device::ProvePinOnPad(
            *log, pad->slot,
            [&call](const std::string& reason, device::PinState state) { call.ShowFailure(reason, state); },
            [&call, &pad](const device::SignInSession& sign) {
                // The person has typed the PIN once; the signature is made
                // in this same session when the session orders it.
                call.Reach(CDeviceCall::Stage::LoggedIn);
                const auto hash = call.AwaitSignOrder();
                if (!hash)
                    return;
                pad->signature.assign(device::kSignatureRoom, 0);
                sign(*hash, pad->signature);
            });
    };
    const std::shared_ptr<CDeviceCall> call =
        StartDeviceCall(work, [&](const std::string& reason, device::PinState state) {
            showPinState(state);
            m_view.ShowError(wxString::FromUTF8(reason));
        });
    ISessionView::DeviceWait onPad;
    onPad.pinPad = true;
    onPad.request = ISessionView::PinRequest{m_documentName, ServiceHostText(m_serviceAddress)};
    const WaitEnd end = WaitForDevice(onPad, *call, [&call] {
        return call->Reached(CDeviceCall::Stage::LoggedIn) || call->Reached(CDeviceCall::Stage::Finished);
    });
    call->SetFailureShower({});
    if (end != WaitEnd::Reached)
    {
        call->Release();
        return false;
    }
    if (!call->Reached(CDeviceCall::Stage::LoggedIn))
    {
        call->RethrowFailure();
        return false;
    }
    slot = pad->slot;
    m_padLogin = call;
    m_padSignature = std::shared_ptr<std::vector<unsigned char>>(pad, &pad->signature);
    return true;
}

void CSigningSession::Sign(const std::string& pin, CK_SLOT_ID slot, std::vector<unsigned char>& signature)
{
    if (!m_documentHash)
        throw msg_exception(_("Failed to sign document - no document hash was received.").utf8_string());
    const ISessionView::DeviceWait working;
    if (m_padLogin)
    {
        // The session whose pad login proved the PIN signs.
        const std::shared_ptr<CDeviceCall> call = std::exchange(m_padLogin, nullptr);
        const std::shared_ptr<std::vector<unsigned char>> made = std::exchange(m_padSignature, nullptr);
        m_deviceCall = call;
        call->OrderSign(m_documentHash);
        const WaitEnd end =
            WaitForDevice(working, *call, [&call] { return call->Reached(CDeviceCall::Stage::Finished); });
        if (end != WaitEnd::Reached)
        {
            call->Release();
            throw DeviceWaitEnded{};
        }
        call->RethrowFailure();
        signature.swap(*made);
        return;
    }
    auto job = std::make_shared<DeviceResult>();
    job->pin.assign(pin);
    job->slot = slot;
    job->hash = m_documentHash;
    job->signature.assign(signature.size(), 0);
    meridian::ILogTarget* log = &m_moduleLog;
    const WaitEnd end = RunOnDevice(working, [job, log](CDeviceCall&) {
        try
        {
            device::Sign(*log, job->pin, job->slot, *job->hash, job->signature);
        }
        catch (...)
        {
            device::Wipe(job->pin);
            throw;
        }
        device::Wipe(job->pin);
    });
    if (end != WaitEnd::Reached)
        throw DeviceWaitEnded{};
    m_deviceCall->RethrowFailure();
    signature.swap(job->signature);
}
