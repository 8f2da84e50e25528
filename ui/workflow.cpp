// The signing session's state machine: OnWorkerEvent on the user-interface
// thread, the two network steps on workers, and the signing phase.

#include "common/appinfo.h"
#include "common/msg_exception.h"
#include "ui/device/devicesigning.h"
#include "ui/device/secret.h"
#include "ui/documentname.h"
#include "ui/htmltext.h"
#include "ui/mainwindow.h"
#include "ui/signcommand.h"
#include "ui/trustedorigins.h"

#include <cpprest/asyncrt_utils.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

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

void CMainWindow::OnWorkerEvent(wxThreadEvent& event)
{
    if (m_closing)
        return;

    switch (event.GetInt())
    {
    case StartSession:
        StartSessionFromCommand(event.GetString());
        break;
    case WaitingForLocation:
        m_statusText->SetLabel(_("Waiting for location data..."));
        m_gauge->Pulse();
        StartWorker(&CMainWindow::CheckDocumentReady);
        break;
    case DocumentReady:
        m_documentName = event.GetString();
        RunSigningPhase();
        break;
    case UpdateAvailable:
        // The address comes from the service: escaped both as text and as
        // the quoted attribute, so it cannot add markup or leave the href.
        AppendLine(wxString::Format(_("Please <a href='%s'>download</a> a newer version of the signing "
                                      "application."),
                                    EscapeHtml(event.GetString())));
        m_gauge->SetValue(0);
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

void CMainWindow::StartSessionFromCommand(const wxString& command)
{
    std::string jwt;
    std::string api;
    if (!ParseSignCommand(command, m_token, jwt, api))
    {
        AppendFragment(_("<br/>Failed to parse parameters."));
        return;
    }
    // Any web page can name an API address; only a service that the user or
    // the administrator chose may receive the bearer token and serve the hash.
    if (!api.empty() && !trustedorigins::IsTrustedApiAddress(api, trustedorigins::KnownAddresses()))
    {
        AppendFragment(wxString::Format(_("<br/>Refused the signing service address %s: it is not a known signing "
                                          "service."),
                                        EscapeHtml(wxString::FromUTF8(api))));
        return;
    }
    m_api.m_authorization = utility::conversions::to_string_t("Bearer " + jwt);
    if (!api.empty())
    {
        m_api.SetBaseUrl(api);
        AppendFragment(wxString::Format(_("<br/>Connecting to: %s"), EscapeHtml(wxString::FromUTF8(api))));
        AppendLine(_("Confirm location from a registered device."));
    }
    StartWorker(&CMainWindow::AcceptDocument);
}

void CMainWindow::StartWorker(WorkerStep step)
{
    // Workers whose step has returned are joined as the session goes on,
    // so that finished threads do not pile up until the window closes.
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

void CMainWindow::AcceptDocument(std::shared_ptr<void>& data)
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

void CMainWindow::CheckDocumentReady(std::shared_ptr<void>& data)
{
    try
    {
        const utility::string_t token = utility::conversions::to_string_t(tokenOf(data));
        std::string documentName;
        if (m_api.IsReadyForSigning(token, &documentName))
        {
            m_documentHash = m_api.GetDocumentHash(token);
            Post(DocumentReady, wxString::FromUTF8(documentName));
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

void CMainWindow::RunSigningPhase()
{
    AppendLine(_("Document ready."));
    // What is signed, before the PIN: the service's name for it, cleaned.
    const wxString shownName = DisplayDocumentName(m_documentName);
    if (!shownName.empty())
        AppendFragment(wxString::Format(_("<br/>Document: %s"), EscapeHtml(shownName)));
    m_gauge->SetValue(0);
    // The waiting is over; the label must not say otherwise behind the PIN prompt.
    m_statusText->SetLabel(wxEmptyString);
    try
    {
        CK_SLOT_ID slot = 0;
        std::string pin = GetPIN(slot);
        device::WipeOnExit wipePin(pin);
        while (pin.empty() && ShowBox(_("Do you want to try again?"), _("Retry"), wxYES_NO) == wxYES)
            pin = GetPIN(slot);
        if (!pin.empty())
        {
            std::vector<unsigned char> signature(device::kSignatureRoom, 0);
            AppendLine(_("Signing."));
            Sign(pin, slot, signature);
            AppendLine(_("Uploading signature."));
            m_api.UploadDocumentSignature(utility::conversions::to_string_t(m_token), signature);
            AppendLine(_("Done."));
            ShowBox(_("Signing completed."), _("Success"), wxOK | wxICON_INFORMATION);
            Close();
            return;
        }
    }
    catch (const std::exception& e)
    {
        // msg_exception carries the user's text; anything else (the module
        // layer's random generator failing, say) is shown the same way so
        // that the window stays usable.
        ShowError(wxString::FromUTF8(e.what()));
    }
    m_statusText->SetLabel(wxEmptyString);
}
