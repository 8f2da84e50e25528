// The real program started on X11 as a launcher starts it, with a
// startup-notification id and/or a desktop's activation token, watched from
// the X server: the id the program takes is on its window (_NET_STARTUP_ID
// on the window's group leader) and ends the launch with a "remove" message
// to the root window, as the startup-notification rules ask.
#include "tests/common/child_process.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

// Everything that reaches the root window as startup-notification messages:
// each message is split into 20-byte client messages from one window, the
// first of type _NET_STARTUP_INFO_BEGIN, and ends at its NUL byte.
class StartupMessages
{
public:
    StartupMessages() : m_display(XOpenDisplay(nullptr), XCloseDisplay)
    {
        if (!m_display)
            return;
        m_begin = XInternAtom(m_display.get(), "_NET_STARTUP_INFO_BEGIN", False);
        m_more = XInternAtom(m_display.get(), "_NET_STARTUP_INFO", False);
        // The sender delivers them to whoever selects property changes on the root.
        XSelectInput(m_display.get(), DefaultRootWindow(m_display.get()), PropertyChangeMask);
        XSync(m_display.get(), False);
    }

    bool ok() const { return m_display != nullptr; }

    // Reads until a whole message starting with `prefix` has arrived, or the
    // limit has passed; the message, or nothing.
    std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true)
        {
            while (XPending(m_display.get()) > 0)
            {
                XEvent event;
                XNextEvent(m_display.get(), &event);
                if (event.type != ClientMessage || event.xclient.format != 8)
                    continue;
                const Window from = event.xclient.window;
                if (event.xclient.message_type == m_begin)
                    m_partial[from].clear();
                else if (event.xclient.message_type != m_more || !m_partial.count(from))
                    continue;
                std::string& text = m_partial[from];
                const char* bytes = event.xclient.data.b;
                for (int i = 0; i < 20; ++i)
                {
                    if (bytes[i] == '\0')
                    {
                        const std::string whole = text;
                        m_partial.erase(from);
                        if (whole.rfind(prefix, 0) == 0)
                            return whole;
                        break;
                    }
                    text += bytes[i];
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return std::nullopt;
            pollfd fd{ConnectionNumber(m_display.get()), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    // The _NET_STARTUP_ID of the group leader of the process's visible
    // window, or nothing while there is none.
    std::optional<std::string> windowStartupId(pid_t pid)
    {
        const std::string ids =
            testutil::RunCapture("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
        const Window window = std::strtoul(ids.c_str(), nullptr, 10);
        if (window == 0)
            return std::nullopt;
        Display* display = m_display.get();
        const std::optional<std::string> leader = property(window, XInternAtom(display, "WM_CLIENT_LEADER", False));
        const Window group =
            leader && leader->size() >= sizeof(long) ? *reinterpret_cast<const long*>(leader->data()) : window;
        return property(group, XInternAtom(display, "_NET_STARTUP_ID", False));
    }

private:
    std::optional<std::string> property(Window window, Atom name)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display.get(), window, name, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                               &after, &data) != Success ||
            !data)
            return std::nullopt;
        const std::string value(reinterpret_cast<char*>(data), items * (format == 32 ? sizeof(long) : format / 8));
        XFree(data);
        return value;
    }

    std::unique_ptr<Display, int (*)(Display*)> m_display;
    Atom m_begin = None;
    Atom m_more = None;
    std::map<Window, std::string> m_partial;
};

struct Given
{
    const char* name;
    std::string startupId;       // DESKTOP_STARTUP_ID, empty for none
    std::string activationToken; // XDG_ACTIVATION_TOKEN, empty for none
    std::string expected;        // the id the window carries and the launch ends with
};

class StartupNotification : public ::testing::TestWithParam<Given>
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
    }

    std::vector<std::string> Environment(const Given& given) const
    {
        return {"HOME=" + m_home.str(),
                "XDG_DATA_HOME=" + (m_home / "data").string(),
                "XDG_CONFIG_HOME=" + (m_home / "config").string(),
                "DESKTOP_STARTUP_ID=" + given.startupId,
                "XDG_ACTIVATION_TOKEN=" + given.activationToken,
                "ASAN_OPTIONS=detect_leaks=0"};
    }

    testutil::TempDir m_home{"startup-id"};
};

TEST_P(StartupNotification, windowCarriesTheIdAndEndsTheLaunch)
{
    const Given& given = GetParam();
    StartupMessages messages;
    ASSERT_TRUE(messages.ok());
    testutil::ChildProcess app({KORVANTA_SIGNER_BINARY}, Environment(given), (m_home / "output.txt").string());

    const std::optional<std::string> removed = messages.waitFor("remove:", 30s);
    ASSERT_TRUE(removed) << "no remove message; output: " << testutil::ReadFile(m_home / "output.txt");
    // The rules let a value be quoted; GTK quotes it.
    EXPECT_EQ(*removed, "remove: ID=\"" + given.expected + "\"");
    std::optional<std::string> onWindow;
    EXPECT_TRUE(
        testutil::WaitFor([&] { return (onWindow = messages.windowStartupId(app.pid())).has_value(); }, 20s, 100ms));
    EXPECT_EQ(onWindow.value_or("(none)"), given.expected);
}

INSTANTIATE_TEST_SUITE_P(Launches, StartupNotification,
                         ::testing::Values(Given{"launcherId", "launcher-1_TIME4242", "", "launcher-1_TIME4242"},
                                           Given{"activationTokenAlone", "", "portal-token-7f3a", "portal-token-7f3a"},
                                           // The launcher's own id wins over a token beside it.
                                           Given{"both", "launcher-2_TIME4343", "portal-token-8e2b",
                                                 "launcher-2_TIME4343"}),
                         [](const ::testing::TestParamInfo<Given>& info) { return std::string(info.param.name); });

} // namespace
