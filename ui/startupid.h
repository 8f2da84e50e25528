#pragma once

#include <string>

// Gives the toolkit's display a startup-notification id (X11) or activation
// token (Wayland) for the first window it shows, as if the desktop had put
// it in DESKTOP_STARTUP_ID: on Wayland that window is then activated with it
// (xdg_activation_v1), on X11 it carries it (_NET_STARTUP_ID) and its
// mapping ends the launch's startup notification. Called after the toolkit
// has started and before the first window is shown; an empty id, or one that
// is not UTF-8 (which GTK refuses too), changes nothing.
void SetStartupId(const std::string& id);
