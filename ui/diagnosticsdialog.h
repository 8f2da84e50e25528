#pragma once

#include "diagnostics/report.h"

#include <wx/dialog.h>

#include <atomic>
#include <thread>

class wxButton;
class wxTextCtrl;
class wxThreadEvent;

// Help > Diagnostics: the support report of `--diagnose`, made on a worker
// while the window stays usable, shown as it grows, and copied to the
// clipboard with one button. Closing the window cancels what is in flight
// and joins the worker before the window goes.
class CDiagnosticsDialog : public wxDialog
{
public:
    // The report on inputs (this program and the run's log file).
    CDiagnosticsDialog(wxWindow* parent, diagnostics::Inputs inputs);
    ~CDiagnosticsDialog() override;

    // The report as far as it has come.
    wxString Report() const;
    // The worker has handed over its last line.
    bool Finished() const { return m_finished; }
    // Puts the report on the clipboard; false when the clipboard is not available.
    bool CopyReport();

private:
    void OnLine(wxThreadEvent& event);
    void OnDone(wxThreadEvent& event);
    void OnCopy(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void StopWorker();

    wxTextCtrl* m_text = nullptr;
    wxButton* m_copy = nullptr;
    diagnostics::Cancellation m_cancellation;
    std::thread m_worker;
    bool m_finished = false;
};
