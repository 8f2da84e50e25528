#pragma once

#include "common/ilogtarget.h"
#include "core/report.h"
#include "core/sessionview.h"

#include <wx/string.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The window's side of the signing core. The core (the session, the service
// client, the module layer and the support report, with cpprestsdk, OpenSSL,
// ICU and the rest beneath them) is a dynamic library of its own, loaded once
// the window is on the screen; the window and the start-up reach it only
// through these interfaces. Nothing here throws.

// The run's one signing session, as the window drives it. Its events run on
// the thread that created it (the user-interface thread).
class ISigningSession
{
public:
    virtual ~ISigningSession() = default;

    // The server address of the configuration store becomes the address of
    // the requests, until a sign command names another; the module library
    // is loaded.
    virtual void Prepare() = 0;
    // Starts the session with the sign command of the command line, once the
    // event loop runs. Without one, the session stays idle and says why.
    virtual void Begin(const std::optional<wxString>& command) = 0;
    // The user closed the view: every later event is ignored and the request
    // in flight is cancelled. whenIdle runs once no worker is left (at once,
    // or on the last worker's thread). False, and nothing done, when the
    // session was closing already.
    virtual bool Close(std::function<void()> whenIdle) = 0;
    // A link of the status pane was activated: only web addresses reach the
    // browser.
    virtual void LinkClicked(const wxString& target) = 0;
    // The address the user typed in Preferences, for the rest of this run:
    // false, and nothing changed, when the rule for it refuses it.
    virtual bool UseChosenServerAddress(const wxString& url) = 0;
};

class ISignerCore
{
public:
    // A new session that tells the user everything through view; moduleLog
    // receives the module layer's records. Both must outlive the session.
    virtual std::unique_ptr<ISigningSession> NewSession(ISessionView& view, meridian::ILogTarget& moduleLog) = 0;
    // The service address used when none is stored.
    virtual std::string DefaultServerUrl() const = 0;

    // The support report: every check in turn on the calling thread.
    virtual diagnostics::Outcome RunDiagnostics(const diagnostics::Inputs& inputs, const diagnostics::LineSink& sink,
                                                const diagnostics::Cancellation& cancellation) = 0;
    // This program and this run's log file, for a report of this run.
    virtual diagnostics::Inputs RunInputs() const = 0;
    virtual void SetRunLogFile(const std::string& path) = 0;
    // The trace of every module call of the run, also for a library loaded later.
    virtual void SetModuleTrace(bool on) = 0;

protected:
    ~ISignerCore() = default;
};

// Raised with every change of the interfaces above.
inline constexpr unsigned kSignerCoreInterface = 1;

// The one symbol the core's library exports: the core for a caller that
// speaks interfaceVersion, else null. The program finds it by name in the
// library it loads; a test program that links the core in hands it to
// core::UseLinkedCore.
extern "C" ISignerCore* korvanta_signer_core(unsigned interfaceVersion);
using SignerCoreEntry = decltype(&korvanta_signer_core);
inline constexpr const char* kSignerCoreEntryName = "korvanta_signer_core";
