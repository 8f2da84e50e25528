#pragma once

// Waiting for a fact on the user-interface thread: the events that workers
// queue (and, under a display, the toolkit's own) are handled while the
// condition is checked, until it holds or the time is up. One for every test
// program, with a window or with wxWidgets' base alone.

#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>

namespace testutil {

// True once the condition holds; false when the time ran out first. A caller
// says in its assertion what it saw instead.
inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        // wxTheApp would cast to the GUI application class, which a program
        // on wxWidgets' base does not have.
        wxAppConsole* app = wxAppConsole::GetInstance();
        if (app && app->IsGUI())
            app->Yield(true);
        else if (app)
            app->ProcessPendingEvents();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        wxMilliSleep(2);
    }
}

// Handles the events already queued, all of them: what the workers posted
// before they ended has then reached its handler.
inline bool PumpPending(std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return PumpUntil([] { return !wxAppConsole::GetInstance()->HasPendingEvents(); }, timeout);
}

// Runs the loop for a fixed time. Only for a case that has no fact to wait
// for; a wait on the condition, the request or the window is the better one.
inline void PumpFor(std::chrono::milliseconds duration)
{
    PumpUntil([] { return false; }, duration);
}

} // namespace testutil
