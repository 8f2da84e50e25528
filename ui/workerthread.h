#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class CMainWindow;

enum
{
    ID_WORKER_EVENT = 6000,
};

// The int payload of a worker event. Any other value is ignored by the window.
enum WorkerCode : int
{
    StatusLine = 0,
    WaitingForLocation = 1,
    DocumentReady = 2,
    UpdateAvailable = 3,
    StartSession = 9,
    WorkerError = -2,
};

// The only way from a worker back to the window. The window closes the gate
// before it is destroyed; from then on posts are dropped. It also counts the
// workers that have not returned yet, so that the window can wait for them:
// a worker uses window members (m_api above all) until its step returns.
class CWorkerGate
{
public:
    explicit CWorkerGate(wxEvtHandler* target) : m_target(target) {}
    CWorkerGate(const CWorkerGate&) = delete;
    CWorkerGate& operator=(const CWorkerGate&) = delete;

    // Queues a worker event to the window; false (and nothing queued) once closed.
    bool Post(int code, const wxString& text = wxString());

    void WorkerStarted();
    void WorkerFinished();

    // Stops all further posts. Called on the user-interface thread.
    void Close();
    bool IsClosed() const;
    // Blocks until every started worker has finished.
    void WaitIdle();
    // Waits for the given time unless the gate is closed first; false when it
    // was closed, so a worker's pause never holds up a closing window.
    bool PauseUnlessClosed(int milliseconds);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    wxEvtHandler* m_target;
    int m_running = 0;
};

// A step of the session: a CMainWindow member that runs on a worker thread
// and receives the worker's own copy of the session token.
using WorkerStep = std::function<void(CMainWindow&, std::shared_ptr<void>&)>;

// A detached thread that runs one step and reports through the gate.
class CWorkerThread : public wxThread
{
public:
    CWorkerThread(CMainWindow* owner, std::shared_ptr<void> data, WorkerStep work, std::shared_ptr<CWorkerGate> gate);
    ~CWorkerThread() override;

protected:
    ExitCode Entry() override;

private:
    CMainWindow* m_owner;
    std::shared_ptr<void> m_data;
    WorkerStep m_work;
    // Kept apart from the window so that the thread can sign off after the
    // window has gone.
    std::shared_ptr<CWorkerGate> m_gate;
};
