#pragma once

#include "api/korvantaapihelper.h"
#include "common/ilogtarget.h"
#include "session/devicecall.h"
#include "session/sessionview.h"
#include "session/workerthread.h"

#include <p11-kit/pkcs11.h>
#include <wx/event.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where a session stands.
enum class SessionState
{
    IdleWithoutCommand, // started without a sign command
    Accepting,          // the command parsed, the update check and accept under way
    Waiting,            // polling until the location is confirmed
    Signing,            // the PIN, the signature and the upload
    Stopped,            // a failure, an update or a refused PIN: the last message stands
    Closed,             // the user closed the view, or the session succeeded
};

// What the ready check found, handed from the worker to the session in the
// event that reports it.
struct ReadyDocument
{
    std::shared_ptr<std::vector<unsigned char>> hash;
    std::string name; // as the service sent it; empty when it named none
};

// The one signing session of a run, from the sign command to the uploaded
// signature, without a window. Its events run on the thread that created it
// (the user-interface thread): the state machine in OnWorkerEvent and the
// whole signing phase. The two network steps run on workers. It tells the
// user everything through its view, and owns everything else: the sign
// command, the origin decision, the service helper, the session token, the
// hash, the workers and the close.
class CSigningSession : public wxEvtHandler
{
public:
    // moduleLog receives the module layer's records (the application object
    // in the program); it must outlive the session.
    CSigningSession(ISessionView& view, meridian::ILogTarget& moduleLog);
    ~CSigningSession();
    CSigningSession(const CSigningSession&) = delete;
    CSigningSession& operator=(const CSigningSession&) = delete;

    // The server address of the configuration store becomes the address of
    // the requests, until a sign command names another; the module library
    // is loaded.
    void Prepare();
    // The address the user chose in Preferences, for the rest of this run.
    void UseServerAddress(const VettedAddress& address);
    // The same for an address the user typed: false, and nothing changed,
    // when the Preferences rule refuses it.
    bool UseChosenServerAddress(const wxString& url);

    // Starts the session with the sign command of the command line, once the
    // event loop runs (the view is on the screen by then). Without one, the
    // session stays idle and says why.
    void Begin(const std::optional<wxString>& command);

    // The user closed the view. From now on every event is ignored, the
    // request in flight is cancelled and no further one is sent. whenIdle
    // runs once no worker is left: at once when none runs, else on the last
    // worker's thread as it signs off. False, and nothing done, when the
    // session was closing already.
    bool Close(std::function<void()> whenIdle = {});

    // A link of the status pane was activated: only web addresses reach the
    // browser; anything else (file:, javascript:, a custom scheme) goes
    // nowhere.
    void LinkClicked(const wxString& target);

    SessionState State() const { return m_state; }

    // The state machine, on the user-interface thread.
    void OnWorkerEvent(wxThreadEvent& event);
    // The worker steps.
    void AcceptDocument(std::shared_ptr<void>& data);
    void CheckDocumentReady(std::shared_ptr<void>& data);

    // The device side of the signing phase. GetPIN asks for the PIN and proves
    // it on the token: true with the PIN in pin (written in place, never
    // moved from a temporary) and the token's slot in slot; false when none
    // was obtained (the reason, if any, was shown). An empty PIN is tried on
    // the token like any other, and is never one obtained, even when the
    // token accepts it. Sign signs m_documentHash
    // and throws msg_exception with the user's text on failure.
    //
    // The module work of both runs on a worker while this thread waits with
    // its events flowing. On a token with a PIN pad GetPIN asks for no PIN:
    // the person types it on the reader, pin stays empty, and Sign signs in
    // the session whose login proved it. When the session closes or the user
    // stops waiting, GetPIN gives no PIN and Sign throws DeviceWaitEnded.
    bool GetPIN(CK_SLOT_ID& slot, std::string& pin);
    void Sign(const std::string& pin, CK_SLOT_ID slot, std::vector<unsigned char>& signature);

    // The user gives up waiting for the module (the view's offer): the step
    // is abandoned, its work left to finish on its worker with its result
    // wiped unused; nothing is uploaded and the session stops. Nothing
    // happens when the session waits for no module.
    void StopWaiting();
    bool WaitingForDevice() const { return m_deviceWaits > 0; }

    // Sign's way out when the module's step was abandoned or the session closed.
    struct DeviceWaitEnded
    {
    };

    KorvantaApiHelper m_api;
    // Set once, by Close; read by workers.
    std::atomic<bool> m_closing{false};

private:
    void StartSessionFromCommand(const wxString& command);
    void RunSigningPhase(const ReadyDocument& document);
    void SigningPhase(const ReadyDocument& document);
    void StartWorker(WorkerStep step);
    void Post(int code, const wxString& text = wxString(), const wxAny& payload = wxAny());
    // Closes the gate, cancels the request in flight, waits for the running
    // worker (at most one) and joins every worker thread.
    void StopWorkers();
    // Joins the workers whose step has returned. Running ones are kept.
    void JoinFinishedWorkers();

    // Starts module work on a worker of its own, counted by the gate like
    // every worker, and makes its call the session's current one; `shower`
    // shows a failure the work hands over. Throws when no thread could be
    // started.
    std::shared_ptr<CDeviceCall> StartDeviceCall(std::function<void(CDeviceCall&)> work,
                                                 CDeviceCall::FailureShower shower = {});
    enum class WaitEnd
    {
        Reached,
        Closed,
        Abandoned,
    };
    // Shows the wait and handles events until reached() holds, the session
    // closes or the user stops waiting; a failure the work hands over is
    // shown meanwhile. The wait's texts go before it returns.
    WaitEnd WaitForDevice(const ISessionView::DeviceWait& shown, CDeviceCall& call,
                          const std::function<bool()>& reached);
    // Starts the work and waits until it has finished; throws msg_exception
    // when no worker could be started.
    WaitEnd RunOnDevice(const ISessionView::DeviceWait& shown, std::function<void(CDeviceCall&)> work);
    // GetPIN on a token with a PIN pad.
    bool GetPinOnPad(CK_SLOT_ID& slot, const std::function<void(device::PinState)>& showPinState);
    // Whether the user's or the machine's settings force the typed PIN.
    static bool TypedPinForced();

    void AppendLine(const wxString& text); // "<br/>" + text
    void AppendFragment(const wxString& html);
    // The session has stopped on a failure: gauge at rest, label cleared, the box.
    void StopWithError(const wxString& text);

    ISessionView& m_view;
    meridian::ILogTarget& m_moduleLog;
    SessionState m_state = SessionState::IdleWithoutCommand;
    std::string m_token;
    // The address the requests go to, for the PIN prompt's service line.
    std::string m_serviceAddress;
    // The hash of the document being signed and its name as shown (empty
    // when the service named none): the ready check's event brings both.
    std::shared_ptr<std::vector<unsigned char>> m_documentHash;
    wxString m_documentName;
    // All that this session put into the status pane.
    wxString m_page;
    std::shared_ptr<CWorkerGate> m_gate;
    // Started workers not joined yet (user-interface thread only).
    std::vector<std::unique_ptr<CWorkerThread>> m_workers;
    // The module work the session waits for or last waited for, and a
    // PIN-pad login that waits for the order to sign in its session.
    std::shared_ptr<CDeviceCall> m_deviceCall;
    std::shared_ptr<CDeviceCall> m_padLogin;
    std::shared_ptr<std::vector<unsigned char>> m_padSignature;
    int m_deviceWaits = 0;
    // The user stopped waiting for the module: the session goes no further.
    bool m_waitAbandoned = false;
    // While the signing phase runs, a close keeps its whenIdle until the
    // phase has unwound, so that the view is never destroyed under it.
    bool m_inSigningPhase = false;
    std::function<void()> m_whenIdleAfterPhase;
};
