/*
 * Passes stages, one failure at a time and the hash to sign between a worker and the session under
 * one mutex, with one condition variable for both sides' waits. The worker's steps raise a counter
 * and also post to the gate, since the session may be sleeping in its event loop instead. A
 * released call stays released.
 */
#include "session/devicecall.h"

#include <utility>

void CDeviceCall::Wake()
{
    // A code the session's state machine does nothing with: it only ends
    // the session's wait for an event, which then looks at the call.
    m_gate->Post(DeviceProgress);
}

void CDeviceCall::ShowFailure(const std::string& text, device::PinState state)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_released)
            return;
        m_failureText = text;
        m_failureState = state;
        m_failurePending = true;
        ++m_progress;
    }
    m_changed.notify_all();
    Wake();
    // The lock was dropped for the post, so the session may have shown the failure already; the
    // predicate then lets this return at once.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_failurePending || m_released; });
}

void CDeviceCall::Reach(Stage stage)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stage = stage;
        ++m_progress;
    }
    m_changed.notify_all();
    Wake();
}

void CDeviceCall::Fail(std::exception_ptr error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error = std::move(error);
}

std::shared_ptr<const std::vector<unsigned char>> CDeviceCall::AwaitSignOrder()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_signOrdered || m_released; });
    // A release wins even over an order already given.
    return m_released ? nullptr : m_hash;
}

unsigned CDeviceCall::Progress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

void CDeviceCall::WaitForProgress(unsigned seen, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A step made after the caller read the counter is not missed: with seen 2 and the counter at
    // 3 this returns at once.
    m_changed.wait_for(lock, timeout, [this, seen] { return m_progress != seen; });
}

void CDeviceCall::ShowPendingFailure()
{
    std::string text;
    device::PinState state = device::PinState::Unremarkable;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_failurePending || m_released)
            return;
        text = std::move(m_failureText);
        state = m_failureState;
    }
    // Runs without the lock, as Release may be called while the box is open and takes the same
    // mutex. The flag stays set until the box returns, which holds the worker.
    if (m_showFailure)
        m_showFailure(text, state);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failurePending = false;
    m_changed.notify_all();
}

bool CDeviceCall::Reached(Stage stage) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Equality, not order: LoggedIn reads false once the work is Finished.
    return m_stage == stage;
}

void CDeviceCall::RethrowFailure() const
{
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        error = m_error;
    }
    if (error)
        std::rethrow_exception(error);
}

void CDeviceCall::OrderSign(std::shared_ptr<const std::vector<unsigned char>> hash)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hash = std::move(hash);
    m_signOrdered = true;
    m_changed.notify_all();
}

void CDeviceCall::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

bool CDeviceCall::Released() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_released;
}
