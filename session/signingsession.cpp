#include "session/signingsession.h"

#include "api/trustedorigins.h"
#include "common/appinfo.h"
#include "common/msg_exception.h"
#include "common/settings.h"
#include "device/devicesigning.h"
#include "device/secret.h"
#include "session/documentname.h"
#include "session/htmltext.h"
#include "session/signcommand.h"

#include <cpprest/asyncrt_utils.h>
#include <wx/config.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <utility>

namespace {

constexpr int kPollPauseMs = 1000;

const std::string& tokenOf(const std::shared_ptr<void>& data)
{
    return *static_cast<const std::string*>(data.get());
}

// A worker's failure text: the step's sentence around the message, or the
// step's "unknown error" sentence when the exception carries none.
wxString stepFailure(const wxString& withMessage, const wxString& unknown, const char* message)
{
    if (!message)
        return unknown;
    return wxString::Format(withMessage, wxString::FromUTF8(message));
}

} // namespace

CSigningSession::CSigningSession(ISessionView& view, meridian::ILogTarget& moduleLog)
    : m_view(view), m_moduleLog(moduleLog), m_gate(std::make_shared<CWorkerGate>(this))
{
    Bind(wxEVT_THREAD, &CSigningSession::OnWorkerEvent, this, ID_WORKER_EVENT);
}

CSigningSession::~CSigningSession()
{
    // Normally Close has done this already; a session destroyed some other
    // way must still not leave a worker with a dangling owner.
    StopWorkers();
}

void CSigningSession::Prepare()
{
    const VettedAddress stored = trustedorigins::Vetting::StoredServerAddress();
    UseServerAddress(stored);
    // Whether it loaded is GetPIN's concern, the first use of the library.
    device::LoadModuleLibrary();
}

void CSigningSession::UseServerAddress(const VettedAddress& address)
{
    m_api.SetBaseUrl(address);
    m_serviceAddress = address.text();
}

bool CSigningSession::UseChosenServerAddress(const wxString& url)
{
    const std::optional<VettedAddress> chosen = trustedorigins::Vetting::ChosenServerAddress(url);
    if (!chosen)
        return false;
    UseServerAddress(*chosen);
    return true;
}

void CSigningSession::Begin(const std::optional<wxString>& command)
{
    if (!command)
    {
        AppendFragment(_("<br/>No sign command was supplied - please exit and start the application from the "
                         "Korvanta document signing service."));
        return;
    }
    // Handled once the event loop runs, after the view is shown.
    auto* start = new wxThreadEvent(wxEVT_THREAD, ID_WORKER_EVENT);
    start->SetInt(StartSession);
    start->SetString(command->Clone());
    wxQueueEvent(this, start);
}

bool CSigningSession::Close(std::function<void()> whenIdle)
{
    // A second close (the success path, a second click) while the first one
    // waits for the worker changes nothing.
    if (m_closing.exchange(true))
        return false;
    m_state = SessionState::Closed;
    // The worker sees the close at its next step: the request in flight ends,
    // no further request is sent, its pause ends and its posts go nowhere.
    m_api.CancelRequests();
    // Module work is left to return by itself (no module call can be
    // interrupted); the session no longer waits for it, and a PIN-pad login
    // never gets the order to sign.
    if (m_deviceCall)
        m_deviceCall->Release();
    if (m_padLogin)
        m_padLogin->Release();
    if (m_inSigningPhase)
    {
        // The view is below us on this thread's stack: the signing phase
        // hands whenIdle to the gate once it has unwound.
        m_gate->Close();
        m_whenIdleAfterPhase = std::move(whenIdle);
        return true;
    }
    m_gate->Close(std::move(whenIdle));
    return true;
}

void CSigningSession::LinkClicked(const wxString& target)
{
    if (IsWebLink(target))
        m_view.OpenLink(target);
}

void CSigningSession::StopWorkers()
{
    m_api.CancelRequests();
    if (m_deviceCall)
        m_deviceCall->Release();
    if (m_padLogin)
        m_padLogin->Release();
    m_gate->Close();
    m_gate->WaitIdle();
    // Every step has returned; the threads are only leaving now. Joined
    // here, none of them outlives the session or runs into the process's end.
    for (const auto& worker : m_workers)
        worker->Wait();
    m_workers.clear();
}

void CSigningSession::JoinFinishedWorkers()
{
    for (auto it = m_workers.begin(); it != m_workers.end();)
    {
        if ((*it)->IsAlive())
        {
            ++it;
            continue;
        }
        (*it)->Wait();
        it = m_workers.erase(it);
    }
}

void CSigningSession::Post(int code, const wxString& text, const wxAny& payload)
{
    m_gate->Post(code, text, payload);
}

void CSigningSession::AppendLine(const wxString& text)
{
    AppendFragment(wxString::Format("<br/>%s", text));
}

void CSigningSession::AppendFragment(const wxString& html)
{
    m_page += html;
    m_view.AppendFragment(html);
}

void CSigningSession::StopWithError(const wxString& text)
{
    m_state = SessionState::Stopped;
    m_view.SetGaugeValue(0);
    m_view.SetStatusLabel(wxEmptyString);
    m_view.ShowError(text);
}

void CSigningSession::OnWorkerEvent(wxThreadEvent& event)
{
    if (m_closing)
        return;

    switch (event.GetInt())
    {
    case StartSession:
        StartSessionFromCommand(event.GetString());
        break;
    case WaitingForLocation:
        m_state = SessionState::Waiting;
        m_view.SetStatusLabel(_("Waiting for location data..."));
        m_view.PulseGauge();
        StartWorker(&CSigningSession::CheckDocumentReady);
        break;
    case DocumentReady:
        RunSigningPhase(event.GetPayload<ReadyDocument>());
        break;
    case UpdateAvailable:
        m_state = SessionState::Stopped;
        // The address comes from the service: escaped both as text and as
        // the quoted attribute, so it cannot add markup or leave the href.
        AppendLine(wxString::Format(_("Please <a href='%s'>download</a> a newer version of the signing "
                                      "application."),
                                    EscapeHtml(event.GetString())));
        m_view.SetGaugeValue(0);
        break;
    case WorkerError:
        StopWithError(event.GetString());
        break;
    case StatusLine:
        AppendLine(event.GetString());
        break;
    default:
        break;
    }
}

void CSigningSession::StartSessionFromCommand(const wxString& command)
{
    std::string jwt;
    std::string api;
    if (!ParseSignCommand(command, m_token, jwt, api))
    {
        m_state = SessionState::Stopped;
        AppendFragment(_("<br/>Failed to parse parameters."));
        return;
    }
    // Any web page can name an API address; only a service that the user or
    // the administrator chose may receive the bearer token and serve the hash.
    std::optional<VettedAddress> vetted;
    if (!api.empty())
    {
        vetted = trustedorigins::Vetting::CommandAddress(api, trustedorigins::KnownAddresses());
        if (!vetted)
        {
            m_state = SessionState::Stopped;
            AppendFragment(wxString::Format(_("<br/>Refused the signing service address %s: it is not a known "
                                              "signing service."),
                                            EscapeHtml(wxString::FromUTF8(KorvantaApiHelper::DisplayAddress(api)))));
            return;
        }
    }
    m_api.m_authorization = utility::conversions::to_string_t("Bearer " + jwt);
    if (vetted)
    {
        UseServerAddress(*vetted);
        AppendFragment(wxString::Format(_("<br/>Connecting to: %s"), EscapeHtml(wxString::FromUTF8(api))));
        AppendLine(_("Confirm location from a registered device."));
    }
    m_state = SessionState::Accepting;
    StartWorker(&CSigningSession::AcceptDocument);
}

void CSigningSession::StartWorker(WorkerStep step)
{
    // Workers whose step has returned are joined as the session goes on,
    // so that finished threads do not pile up until the session closes.
    JoinFinishedWorkers();
    auto thread =
        std::make_unique<CWorkerThread>(this, std::make_shared<std::string>(m_token), std::move(step), m_gate);
    if (thread->Start() == wxTHREAD_NO_ERROR)
    {
        m_workers.push_back(std::move(thread));
        return;
    }
    thread.reset();
    wxLogError("Can't create thread!");
    // No event will come to move the session on: without a word the user
    // would wait in front of a window that never changes.
    StopWithError(_("Failed to continue the signing session: a worker thread could not be started."));
}

void CSigningSession::AcceptDocument(std::shared_ptr<void>& data)
{
    try
    {
        const std::string updateUrl = m_api.GetUpdateUrl(appinfo::kAppId, appinfo::kVersion);
        if (!updateUrl.empty())
        {
            Post(UpdateAvailable, wxString::FromUTF8(updateUrl));
            return;
        }
        m_api.AcceptSignature(utility::conversions::to_string_t(tokenOf(data)));
        Post(WaitingForLocation);
    }
    catch (const std::exception& e)
    {
        Post(WorkerError, stepFailure(_("Failed to accept document for signing: %s"),
                                      _("Failed to accept document for signing - unknown error."), e.what()));
    }
}

void CSigningSession::CheckDocumentReady(std::shared_ptr<void>& data)
{
    try
    {
        const utility::string_t token = utility::conversions::to_string_t(tokenOf(data));
        ReadyDocument document;
        if (m_api.IsReadyForSigning(token, document.name))
        {
            document.hash = m_api.GetDocumentHash(token);
            Post(DocumentReady, wxString(), wxAny(document));
            return;
        }
        if (m_closing || !m_gate->PauseUnlessClosed(kPollPauseMs))
            return;
        Post(WaitingForLocation);
    }
    catch (const std::exception& e)
    {
        Post(WorkerError,
             stepFailure(_("Failed to check if document is ready for signing: %s"),
                         _("Failed to check if document is ready for signing - unknown error."), e.what()));
    }
}

void CSigningSession::RunSigningPhase(const ReadyDocument& document)
{
    m_state = SessionState::Signing;
    m_inSigningPhase = true;
    struct Unwound
    {
        CSigningSession& session;
        ~Unwound()
        {
            session.m_inSigningPhase = false;
            if (session.m_padLogin)
                std::exchange(session.m_padLogin, nullptr)->Release();
            if (session.m_closing && session.m_whenIdleAfterPhase)
                session.m_gate->Close(std::exchange(session.m_whenIdleAfterPhase, nullptr));
        }
    } unwound{*this};
    SigningPhase(document);
}

void CSigningSession::SigningPhase(const ReadyDocument& document)
{
    m_documentHash = document.hash;
    m_documentName = DisplayDocumentName(document.name);
    AppendLine(_("Document ready."));
    // What is signed: the name comes from the service, so it is cleaned of
    // anything that could disguise it, laid out left to right as a whole and
    // escaped for the pane.
    if (!m_documentName.empty())
        AppendFragment(wxString::Format(_("<br/>Document: %s"), EscapeHtml(LeftToRightWords(m_documentName))));
    m_view.SetGaugeValue(0);
    // The waiting is over; the label must not say otherwise behind the PIN prompt.
    m_view.SetStatusLabel(wxEmptyString);
    const auto waitEnded = [this] { return m_closing || m_waitAbandoned; };
    try
    {
        CK_SLOT_ID slot = 0;
        // Room for any PIN a person types, so that taking it never moves
        // the text to a larger buffer and leaves a copy behind.
        std::string pin;
        pin.reserve(device::kPinRoom);
        device::WipeOnExit wipePin(pin);
        bool obtained = GetPIN(slot, pin);
        while (!obtained && !waitEnded() && m_view.AskRetry())
            obtained = GetPIN(slot, pin);
        if (obtained)
        {
            std::vector<unsigned char> signature(device::kSignatureRoom, 0);
            AppendLine(_("Signing."));
            Sign(pin, slot, signature);
            // The PIN has done its work: gone before the upload and the boxes.
            device::Wipe(pin);
            // A close never lets a signature leave the machine.
            if (m_closing)
                return;
            AppendLine(_("Uploading signature."));
            m_api.UploadDocumentSignature(utility::conversions::to_string_t(m_token), signature);
            AppendLine(_("Done."));
            m_view.ShowSuccess();
            m_view.CloseView();
            return;
        }
    }
    catch (const DeviceWaitEnded&)
    {
        // Told below, or nothing to tell: the view is gone.
    }
    catch (const std::exception& e)
    {
        // msg_exception carries the user's text; anything else (the module
        // layer's random generator failing, say) is shown the same way so
        // that the window stays usable. The PIN is wiped by then: the try
        // block's locals are gone before the handler runs.
        m_view.ShowError(wxString::FromUTF8(e.what()));
    }
    if (m_closing)
        return;
    if (m_waitAbandoned)
        AppendLine(_("Stopped waiting for the security module: nothing was uploaded. You can close the window."));
    m_state = SessionState::Stopped;
    m_view.SetStatusLabel(wxEmptyString);
}
