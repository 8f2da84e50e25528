#pragma once

// A case that hangs is ended by ctest's time-out, which says nothing about
// where it hung. Before that happens, this listener has gdb print the stack of
// every thread of the program to standard error and then aborts it, so that
// the test's output shows the wait that never ended. The limit for one case
// comes from KORVANTA_CASE_HANG_SECONDS (the build sets it somewhat below the
// test's time-out); without it nothing is watched.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testutil {

class HangReport : public ::testing::EmptyTestEventListener
{
public:
    explicit HangReport(std::chrono::seconds limit) : m_limit(limit), m_watchdog([this] { Watch(); }) {}
    ~HangReport() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        m_watchdog.join();
    }
    HangReport(const HangReport&) = delete;
    HangReport& operator=(const HangReport&) = delete;

    // Adds a reporter to the test run when the environment asks for one. The
    // run owns it from then on.
    static void AddFromEnvironment()
    {
        const char* seconds = std::getenv("KORVANTA_CASE_HANG_SECONDS");
        if (!seconds || std::atoi(seconds) <= 0)
            return;
        ::testing::UnitTest::GetInstance()->listeners().Append(
            new HangReport(std::chrono::seconds(std::atoi(seconds))));
    }

    void OnTestStart(const ::testing::TestInfo& test) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_case = std::string(test.test_suite_name()) + "." + test.name();
        m_deadline = std::chrono::steady_clock::now() + m_limit;
        m_armed = true;
        m_changed.notify_all();
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        m_changed.notify_all();
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            if (m_ending)
                return;
            if (!m_armed)
            {
                m_changed.wait(lock);
                continue;
            }
            if (m_changed.wait_until(lock, m_deadline) == std::cv_status::timeout && m_armed && !m_ending &&
                std::chrono::steady_clock::now() >= m_deadline)
                break;
        }
        std::fprintf(stderr, "\n%s has run for %lld s: the stacks of every thread follow\n", m_case.c_str(),
                     static_cast<long long>(m_limit.count()));
        std::fflush(stderr);
        const std::string command =
            "gdb -p " + std::to_string(getpid()) + " -batch -nx -ex 'thread apply all bt 40' 1>&2 </dev/null";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "(gdb could not print them)\n");
        std::abort();
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_case;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_armed = false;
    bool m_ending = false;
    std::thread m_watchdog;
};

} // namespace testutil
