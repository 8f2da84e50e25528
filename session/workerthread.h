#pragma once

#include <wx/any.h>
#include <wx/event.h>
#include <wx/thread.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class CSigningSession;

enum
{
    ID_WORKER_EVENT = 6000,
};

// The int payload of a worker event. Any other value is ignored by the session.
enum WorkerCode : int
{
    StatusLine = 0,
    WaitingForLocation = 1,
    DocumentReady = 2,
    UpdateAvailable = 3,
    // Module work of the signing phase has news for the session waiting for
    // it (session/devicecall.h); the state machine itself does nothing with it.
    DeviceProgress = 4,
    StartSession = 9,
    WorkerError = -2,
};

// The only way from a worker back to the session. The session closes the gate
// when it starts to close; from then on posts are dropped. It also counts the
// workers that have not returned yet, so that the session can wait for them:
// a worker uses session members (m_api above all) until its step returns.
// Every worker counts itself in and out (CWorkerThread), so that nobody else
// has to keep the books.
class CWorkerGate
{
public:
    explicit CWorkerGate(wxEvtHandler* target) : m_target(target) {}
    CWorkerGate(const CWorkerGate&) = delete;
    CWorkerGate& operator=(const CWorkerGate&) = delete;

    // Queues a worker event to the session; false (and nothing queued) once
    // closed. What the step found travels in the event as its payload, so
    // that no field is written on one thread and read on another.
    bool Post(int code, const wxString& text = wxString(), const wxAny& payload = wxAny());

    // Stops all further posts and ends any pause. whenIdle runs once no worker
    // is left: at once (on this thread) when none runs, else on the thread of
    // the last worker as it signs off, with the gate locked, so that nobody
    // can be waiting for the gate while it runs. A later Close replaces it.
    void Close(std::function<void()> whenIdle = {});
    bool IsClosed() const;
    // Blocks until every started worker has finished.
    void WaitIdle();
    // Waits for the given time unless the gate is closed first; false when it
    // was closed, so a worker's pause never holds up a closing session.
    bool PauseUnlessClosed(int milliseconds);

private:
    friend class CWorkerThread;
    void WorkerStarted();
    void WorkerFinished();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    wxEvtHandler* m_target;
    int m_running = 0;
    std::function<void()> m_whenIdle;
};

// A step of the session: a CSigningSession member that runs on a worker
// thread and receives the worker's own copy of the session token.
using WorkerStep = std::function<void(CSigningSession&, std::shared_ptr<void>&)>;

// A joinable thread that runs one step and reports through the gate. It is
// counted by the gate from its construction until its step has returned (or
// until it is deleted, when it never started). The starter owns the object:
// it calls Wait() once the thread has been started and then deletes it. A
// detached thread would go on running wxWidgets' own exit code after it had
// signed off, racing the process's end; a joined one has finished entirely.
class CWorkerThread : public wxThread
{
public:
    CWorkerThread(CSigningSession* owner, std::shared_ptr<void> data, WorkerStep work,
                  std::shared_ptr<CWorkerGate> gate);
    ~CWorkerThread() override;

    // Runs the thread; Wait() for it before deleting it. On failure there is
    // nothing to wait for.
    wxThreadError Start();

    // How Start() runs a thread: wxThread::Run() unless a test puts a
    // failing runner in its place, there being no way to make the system
    // refuse a thread on purpose. An empty function restores Run().
    using Runner = std::function<wxThreadError(wxThread&)>;
    static void SetRunnerForTesting(Runner runner);

protected:
    ExitCode Entry() override;

private:
    // Tells the gate this worker is done, once only: at the end of the step,
    // or at deletion for a thread that never ran.
    void SignOff();

    CSigningSession* m_owner;
    std::shared_ptr<void> m_data;
    WorkerStep m_work;
    // Kept apart from the session so that the thread can sign off after the
    // session has gone.
    std::shared_ptr<CWorkerGate> m_gate;
    // Touched by the thread at its end and by the owner after Wait() (or
    // when it never ran): never both at once.
    bool m_counted = true;
};
