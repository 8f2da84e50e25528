#pragma once

// In-process GUI testing: every modal dialog is answered through wx's testing
// hook, whose failures become GoogleTest failures; the event loop is pumped
// with a bounded wait; the window gets its "command line" through wxTheApp.

#include "tests/common/pump.h"

#include <gtest/gtest.h>

#include <wx/modalhook.h>
#include <wx/string.h>

namespace testutil {
class GTestModalHook;
}
#define wxTEST_DIALOG_HOOK_CLASS testutil::GTestModalHook
#include <wx/testing.h>

#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Readable failure messages.
inline void PrintTo(const wxString& text, std::ostream* out)
{
    *out << '"' << text.utf8_string() << '"';
}

namespace testutil {

// Reports to GoogleTest and never lets a dialog really show: an unexpected
// dialog is cancelled, so a test fails instead of hanging on it.
class GTestModalHook : public wxTestingModalHook
{
public:
    GTestModalHook(const char* file = nullptr, int line = 0, const char* func = nullptr)
        : wxTestingModalHook(file, line, func), m_file(file ? file : __FILE__), m_line(line)
    {
        ++s_active;
    }
    ~GTestModalHook() override { --s_active; }

    // True while a wxTEST_DIALOG block runs.
    static bool Active() { return s_active > 0; }

protected:
    int Enter(wxDialog* dialog) override;
    void ReportFailure(const wxString& message) override;

private:
    const char* m_file;
    int m_line;
    static int s_active;
};

// A message box with this text, caption and icon, shown centred; answered with id.
// The optional action runs while the box is up (the window is still there).
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox>
{
public:
    ExpectBox(const wxString& message, const wxString& caption, long icon, int id,
              std::function<void()> whileShown = {});
    // Matches on the start of the text only (texts that end in a detail).
    ExpectBox Prefix() const;

protected:
    int OnInvoked(wxMessageDialog* dialog) const override;
    wxString GetDefaultDescription() const override;

private:
    wxString m_message;
    wxString m_caption;
    long m_icon;
    int m_id;
    bool m_prefix = false;
    std::function<void()> m_whileShown;
};

ExpectBox ExpectError(const wxString& message);
ExpectBox ExpectRetry(bool tryAgain);
ExpectBox ExpectSuccess(std::function<void()> whileShown = {});

} // namespace testutil

// The PIN prompt: checks its caption and prompt, types the PIN, presses id.
template <>
class wxExpectModal<wxPasswordEntryDialog> : public wxExpectModalBase<wxPasswordEntryDialog>
{
public:
    // whileShown runs while the prompt is up, to look at the window behind it.
    explicit wxExpectModal(const wxString& pin, int id = wxID_OK, std::function<void()> whileShown = {})
        : m_pin(pin), m_id(id), m_whileShown(std::move(whileShown))
    {
    }

protected:
    int OnInvoked(wxPasswordEntryDialog* dialog) const override;

private:
    wxString m_pin;
    int m_id;
    std::function<void()> m_whileShown;
};

namespace testutil {

using ExpectPin = ::wxExpectModal<wxPasswordEntryDialog>;

// The server-address prompt: records what it was pre-filled with and what its
// validator says of the entry, then enters the text and presses id.
struct UrlPromptSeen
{
    wxString prefilled;
    wxString validatorError; // empty: the validator takes the entry
};
class ExpectUrlPrompt : public wxExpectModalBase<wxTextEntryDialog, ExpectUrlPrompt>
{
public:
    ExpectUrlPrompt(const wxString& entry, int id, UrlPromptSeen* seen = nullptr)
        : m_entry(entry), m_id(id), m_seen(seen)
    {
    }

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override;

private:
    wxString m_entry;
    int m_id;
    UrlPromptSeen* m_seen;
};

// What the window reads as its command line: the program name plus args.
void SetCommandLine(const std::vector<std::string>& args);

} // namespace testutil
