#pragma once

#include "device/devicesigning.h"
#include "session/workerthread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The meeting point of one piece of module work, which runs on a worker of
// its own, and the session, which waits for it on the user-interface thread.
// Both hold it (shared), so that work the session stopped waiting for can
// finish on its worker, its result going nowhere, while the session goes on.
// Every wait on the worker's side ends when the session releases the call.
class CDeviceCall
{
public:
    explicit CDeviceCall(std::shared_ptr<CWorkerGate> gate) : m_gate(std::move(gate)) {}
    CDeviceCall(const CDeviceCall&) = delete;
    CDeviceCall& operator=(const CDeviceCall&) = delete;

    // How far the work has come.
    enum class Stage
    {
        Running,
        LoggedIn, // a PIN-pad login held the PIN; the work waits for the order to sign
        Finished, // the work has returned (or thrown)
    };

    // What the session shows of a failure while the module still holds it
    // (the login's box, shown before the library is finalised). Set by the
    // session before the work starts; runs on the user-interface thread.
    using FailureShower = std::function<void(const std::string& text, device::PinState state)>;
    void SetFailureShower(FailureShower shower) { m_showFailure = std::move(shower); }

    // Worker side.
    // Has the session show the failure and waits until it has; returns at
    // once, showing nothing, once the call is released.
    void ShowFailure(const std::string& text, device::PinState state);
    void Reach(Stage stage);
    // Keeps what escaped the work, for the session to rethrow.
    void Fail(std::exception_ptr error);
    // Waits for the session's order to sign: the hash, or null when the
    // session released the call instead.
    std::shared_ptr<const std::vector<unsigned char>> AwaitSignOrder();

    // Session side (user-interface thread).
    // How often the work has moved on (a stage reached, a failure handed
    // over), and a wait of at most `timeout` for it to move on past `seen`.
    unsigned Progress() const;
    void WaitForProgress(unsigned seen, std::chrono::milliseconds timeout) const;
    // Shows the failure handed over, if any, and lets the worker go on.
    void ShowPendingFailure();
    bool Reached(Stage stage) const;
    // Rethrows what escaped the work, if anything did.
    void RethrowFailure() const;
    void OrderSign(std::shared_ptr<const std::vector<unsigned char>> hash);
    // The session waits no longer: a failure handed over is not shown, the
    // order to sign never comes.
    void Release();
    bool Released() const;

private:
    // Wakes the session's wait: any event does.
    void Wake();

    std::shared_ptr<CWorkerGate> m_gate;
    FailureShower m_showFailure; // user-interface thread only
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    unsigned m_progress = 0;
    Stage m_stage = Stage::Running;
    bool m_released = false;
    bool m_failurePending = false;
    std::string m_failureText;
    device::PinState m_failureState = device::PinState::Unremarkable;
    std::exception_ptr m_error;
    bool m_signOrdered = false;
    std::shared_ptr<const std::vector<unsigned char>> m_hash;
};
