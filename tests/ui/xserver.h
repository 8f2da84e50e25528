#pragma once

// The X server's view of the application, for the tests that run the real
// binary under a display of their own: its main window by process and
// title, whether a window is on the screen, and the close message a window
// manager sends.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/types.h>

#include <optional>
#include <string>

namespace testutil {

// The X server's side: which window is the application's, whether it is on
// the screen, and the close message a window manager sends.
class XServer
{
public:
    XServer() : m_display(XOpenDisplay(nullptr))
    {
        // A window that is gone makes a request fail; that is an answer here,
        // not a reason to end the test program.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XServer()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ok() const { return m_display != nullptr; }

    // The top-level window of the process that takes the close message.
    std::optional<Window> findMainWindow(pid_t pid, const std::string& wanted = "Korvanta Signer")
    {
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        const Atom deleteAtom = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return std::nullopt;
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i)
        {
            if (windowPid(children[i], pidAtom) != pid)
                continue;
            Atom* protocols = nullptr;
            int n = 0;
            if (XGetWMProtocols(m_display, children[i], &protocols, &n))
            {
                for (int p = 0; p < n; ++p)
                    if (protocols[p] == deleteAtom && title(children[i]) == wanted)
                        found = children[i];
                XFree(protocols);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    // On the screen: mapped, and so are its ancestors. A window that no
    // longer exists is not.
    bool viewable(Window window)
    {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, window, &attributes))
            return false;
        return attributes.map_state == IsViewable;
    }

    // What a window manager sends when the user clicks the close box.
    void sendClose(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

private:
    long windowPid(Window window, Atom pidAtom)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(m_display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1 && format == 32)
            pid = *reinterpret_cast<long*>(data);
        if (data)
            XFree(data);
        return pid;
    }

    std::string title(Window window)
    {
        char* name = nullptr;
        std::string text;
        if (XFetchName(m_display, window, &name) && name)
        {
            text = name;
            XFree(name);
        }
        return text;
    }

    Display* m_display;
};

} // namespace testutil
