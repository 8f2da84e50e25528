#include "ui/diagnosticsdialog.h"

#include "ui/accessibility.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace {

constexpr int kLineEvent = 1;
constexpr int kDoneEvent = 2;
constexpr int kMargin = 5;

} // namespace

CDiagnosticsDialog::CDiagnosticsDialog(wxWindow* parent, diagnostics::Inputs inputs)
    : wxDialog(parent, wxID_ANY, _("Diagnostics"), wxDefaultPosition, wxSize(640, 480),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The report is English like the log: it is read by whoever answers the
    // support ticket.
    m_text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(600, 400),
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    m_text->SetFont(wxFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE)));
    accessibility::SetName(m_text, _("Diagnostics report"));
    sizer->Add(m_text, 1, wxEXPAND | wxALL, kMargin);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_copy = new wxButton(this, wxID_COPY, _("Copy"));
    buttons->Add(m_copy, 0, wxALL, kMargin);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_CLOSE, _("Close")), 0, wxALL, kMargin);
    sizer->Add(buttons, 0, wxEXPAND);
    SetSizerAndFit(sizer);
    SetEscapeId(wxID_CLOSE);

    Bind(wxEVT_THREAD, &CDiagnosticsDialog::OnLine, this, kLineEvent);
    Bind(wxEVT_THREAD, &CDiagnosticsDialog::OnDone, this, kDoneEvent);
    Bind(wxEVT_BUTTON, &CDiagnosticsDialog::OnCopy, this, wxID_COPY);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, wxID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, &CDiagnosticsDialog::OnCloseWindow, this);

    // The worker only queues events; the window itself is touched on this
    // thread alone. Events still queued when the window goes are dropped
    // with it, after the worker has been joined.
    m_worker = std::thread([this, inputs = std::move(inputs)] {
        diagnostics::RunChecks(
            inputs,
            [this](const std::string& line) {
                auto* event = new wxThreadEvent(wxEVT_THREAD, kLineEvent);
                event->SetString(wxString::FromUTF8(line));
                wxQueueEvent(this, event);
            },
            m_cancellation);
        wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, kDoneEvent));
    });
}

CDiagnosticsDialog::~CDiagnosticsDialog()
{
    StopWorker();
}

void CDiagnosticsDialog::StopWorker()
{
    m_cancellation.cancel();
    if (m_worker.joinable())
        m_worker.join();
}

wxString CDiagnosticsDialog::Report() const
{
    return m_text->GetValue();
}

void CDiagnosticsDialog::OnLine(wxThreadEvent& event)
{
    m_text->AppendText(event.GetString() + "\n");
}

void CDiagnosticsDialog::OnDone(wxThreadEvent&)
{
    m_finished = true;
}

bool CDiagnosticsDialog::CopyReport()
{
    wxClipboardLocker clipboard;
    if (!clipboard)
        return false;
    return wxTheClipboard->SetData(new wxTextDataObject(Report()));
}

void CDiagnosticsDialog::OnCopy(wxCommandEvent&)
{
    CopyReport();
}

void CDiagnosticsDialog::OnCloseWindow(wxCloseEvent& event)
{
    // Off the screen at once; the cancelled checks end within moments (a
    // module call under way is waited for, the request and the scheme query
    // are aborted).
    Hide();
    StopWorker();
    if (IsModal())
        EndModal(wxID_CLOSE);
    else
        event.Skip();
}
