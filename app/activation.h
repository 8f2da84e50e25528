#pragma once

#include <string>

// How the desktop lets a program it starts come to the front. A launcher on
// X11 hands over a startup-notification id in DESKTOP_STARTUP_ID; browsers
// and the desktop portal on Wayland hand over an activation token in
// XDG_ACTIVATION_TOKEN, which GTK 3 does not read: it takes a Wayland token
// only as a startup-notification id. Without one, the compositor may open
// the window behind the browser that started it.
//
// GTK 3.24 reads DESKTOP_STARTUP_ID when its library is loaded, before main
// runs, and removes it from the environment when it starts; a value set in
// main comes too late. So the token is handed to the toolkit through its
// display once it has started.

// Called in main before the toolkit starts: a token in XDG_ACTIVATION_TOKEN
// is kept for the toolkit when DESKTOP_STARTUP_ID is unset (an id the
// launcher gave stays), and XDG_ACTIVATION_TOKEN leaves the environment, so
// that no program the signer starts takes it for its own.
void TakeActivationToken();

// The token kept by TakeActivationToken, once (empty when there was none).
std::string ActivationTokenForToolkit();

// Called once the toolkit has started (or, without a window, instead of
// it): DESKTOP_STARTUP_ID leaves the environment, whatever the toolkit's
// version did with it.
void ForgetStartupNotification();
