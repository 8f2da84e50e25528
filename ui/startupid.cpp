/*
 * Passes a startup id to GTK through the call that matches the display's backend; without GTK it
 * does nothing.
 */
#include "ui/startupid.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#endif

void SetStartupId(const std::string& id)
{
#ifdef __WXGTK__
    GdkDisplay* display = gdk_display_get_default();
    if (id.empty() || !display || !g_utf8_validate(id.c_str(), -1, nullptr))
        return;
#ifdef GDK_WINDOWING_WAYLAND
    // GTK may be built with both backends, so the open display decides at run time.
    if (GDK_IS_WAYLAND_DISPLAY(display))
        gdk_wayland_display_set_startup_notification_id(display, id.c_str());
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_set_startup_notification_id(display, id.c_str());
#endif
#else
    (void)id;
#endif
}
