#include "session/workerthread.h"

#include <wx/intl.h>

#include <chrono>
#include <exception>
#include <utility>

bool CWorkerGate::Post(int code, const wxString& text, const wxAny& payload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_target)
        return false;
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_WORKER_EVENT);
    event->SetInt(code);
    event->SetString(text.Clone());
    if (!payload.IsNull())
        event->SetPayload(payload);
    // Under the lock: Close() cannot slip in between the check and the queueing.
    wxQueueEvent(m_target, event);
    return true;
}

void CWorkerGate::WorkerStarted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_running;
}

void CWorkerGate::WorkerFinished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_running;
    m_changed.notify_all();
    if (m_running == 0 && !m_target && m_whenIdle)
        std::exchange(m_whenIdle, nullptr)();
}

void CWorkerGate::Close(std::function<void()> whenIdle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = nullptr;
    m_whenIdle = std::move(whenIdle);
    m_changed.notify_all();
    if (m_running == 0 && m_whenIdle)
        std::exchange(m_whenIdle, nullptr)();
}

bool CWorkerGate::IsClosed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_target == nullptr;
}

void CWorkerGate::WaitIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_running == 0; });
}

bool CWorkerGate::PauseUnlessClosed(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_target == nullptr; });
}

namespace {

CWorkerThread::Runner& runner()
{
    static CWorkerThread::Runner run;
    return run;
}

} // namespace

CWorkerThread::CWorkerThread(CSigningSession* owner, std::shared_ptr<void> data, WorkerStep work,
                             std::shared_ptr<CWorkerGate> gate)
    : wxThread(wxTHREAD_JOINABLE), m_owner(owner), m_data(std::move(data)), m_work(std::move(work)),
      m_gate(std::move(gate))
{
    // Counted before it runs: a fast worker may finish before Run() returns.
    m_gate->WorkerStarted();
}

CWorkerThread::~CWorkerThread()
{
    SignOff();
}

void CWorkerThread::SignOff()
{
    if (std::exchange(m_counted, false))
        m_gate->WorkerFinished();
}

wxThreadError CWorkerThread::Start()
{
    return runner() ? runner()(*this) : Run();
}

void CWorkerThread::SetRunnerForTesting(Runner run)
{
    runner() = std::move(run);
}

wxThread::ExitCode CWorkerThread::Entry()
{
    try
    {
        m_work(*m_owner, m_data);
    }
    catch (const std::exception& e)
    {
        // The steps report their own failures with a prefix; this is only the
        // safety net for what escapes them.
        m_gate->Post(WorkerError, wxString::FromUTF8(e.what()));
    }
    catch (...)
    {
        // A foreign exception must not end the process from a worker
        // thread, nor leave the user an empty box.
        m_gate->Post(WorkerError, _("Unknown error."));
    }
    // The last touch of anything the session shares: a closing session may
    // go on to its destruction right after this, and joins this thread there.
    SignOff();
    return nullptr;
}
