#!/usr/bin/env bash
# The real program on a real Wayland compositor without a screen (sway's
# headless back end), started the way a browser or the desktop portal starts
# it: with an activation token in XDG_ACTIVATION_TOKEN. GTK's own protocol
# log (WAYLAND_DEBUG=1) shows what the program asks of the compositor: its
# first window is activated with the token it was given
# (xdg_activation_v1.activate), and the error box that follows is a child of
# that window (xdg_toplevel.set_parent), so that the compositor keeps it
# above the window. Debian 12's weston (10) does not offer xdg_activation_v1;
# sway 1.7 (wlroots) does. sway refuses to run as root: it runs as an
# unprivileged user when this runs as root.
#
#   wayland_activation.sh KORVANTA_SIGNER
set -euo pipefail
signer=$1

. "$(dirname "${BASH_SOURCE[0]}")/../common/script_support.sh" korvanta-wayland

# Waits up to 30 s for a command to succeed.
wait_for() {
  local deadline=$((SECONDS + 30))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

socket_in() { # runtime folder: the name of the compositor's socket, once it is there
  local s
  for s in "$1"/wayland-*; do
    [ -S "$s" ] && { basename "$s"; return 0; }
  done
  return 1
}

# Starts a compositor with a runtime folder of its own, $work/NAME.
start_compositor() { # name, command...
  local name=$1 runtime="$work/$1"
  shift
  mkdir -m 0700 "$runtime"
  [ ${#as_nobody[@]} = 0 ] || chown "$user" "$runtime"
  env -i PATH=/usr/bin:/bin HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    "${as_nobody[@]}" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  wait_for socket_in "$runtime" >/dev/null || { cat "$work/$name.log" >&2; fail "$name did not start"; }
}

toplevels_at_least() { # count, protocol log
  [ "$(grep -c -- '-> xdg_surface@[0-9]*\.get_toplevel(' "$2")" -ge "$1" ]
}

# Runs the signer on a compositor until its error box is up (the sign command
# points at a port where nothing listens), with WAYLAND_DEBUG's log in
# $work/NAME.protocol.
run_signer() { # name, activation token
  local name=$1 runtime="$work/$1" token=$2 pid
  mkdir -p "$work/$name-home"
  env -i PATH=/usr/bin:/bin HOME="$work/$name-home" XDG_RUNTIME_DIR="$runtime" \
    WAYLAND_DISPLAY="$(socket_in "$runtime")" GDK_BACKEND=wayland WAYLAND_DEBUG=1 \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" NO_AT_BRIDGE=1 LANG=C.UTF-8 \
    XDG_ACTIVATION_TOKEN="$token" \
    "$signer" 'korvanta-signer:?token=T&jwt=J&api=http%3A%2F%2F127.0.0.1%3A9' >"$work/$name.protocol" 2>&1 &
  pid=$!
  pids+=("$pid")
  # Two toplevels: the main window, then the error box.
  if ! wait_for toplevels_at_least 2 "$work/$name.protocol"; then
    tail -50 "$work/$name.protocol" >&2
    fail "$name: the window and its error box did not both open"
  fi
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
}

# The xdg_toplevel and wl_surface of the n-th toplevel the log creates, as
# "toplevel surface", e.g. "xdg_toplevel@27 wl_surface@24".
toplevel() { # protocol log, n
  awk -v n="$2" '
    # -> xdg_wm_base@N.get_xdg_surface(new id xdg_surface@S, wl_surface@W)
    /-> xdg_wm_base@[0-9]+\.get_xdg_surface\(/ {
      match($0, /new id xdg_surface@[0-9]+/); s = substr($0, RSTART + 7, RLENGTH - 7)
      match($0, /wl_surface@[0-9]+\)/); surface[s] = substr($0, RSTART, RLENGTH - 1)
    }
    # -> xdg_surface@S.get_toplevel(new id xdg_toplevel@T)
    /-> xdg_surface@[0-9]+\.get_toplevel\(/ {
      match($0, /xdg_surface@[0-9]+/); s = substr($0, RSTART, RLENGTH)
      match($0, /xdg_toplevel@[0-9]+/)
      if (++count == n) { print substr($0, RSTART, RLENGTH), surface[s]; exit }
    }' "$1"
}

token="korvanta-test-$$-$RANDOM"

start_compositor sway sway -c /dev/null
run_signer sway "$token"
log="$work/sway.protocol"
grep -q 'xdg_activation_v1' "$log" || fail "sway: the program did not bind xdg_activation_v1"
read -r main_toplevel main_surface < <(toplevel "$log" 1)
read -r box_toplevel _ < <(toplevel "$log" 2)
[ -n "${main_surface:-}" ] && [ -n "${box_toplevel:-}" ] || fail "sway: toplevels not found in the log"
activation=$(grep -m1 -E -- '-> xdg_activation_v1@[0-9]+\.activate\(' "$log" || true)
[ -n "$activation" ] || fail "sway: no xdg_activation_v1.activate request"
[[ "$activation" == *".activate(\"$token\", $main_surface)"* ]] ||
  fail "sway: the first activation is not the main window's ($main_surface) with the given token: $activation"
echo "ok: sway: the main window ($main_surface) is activated with the given token"
grep -q -E -- "-> $box_toplevel\\.set_parent\\($main_toplevel\\)" "$log" ||
  fail "sway: the error box ($box_toplevel) is not a child of the main window ($main_toplevel)"
echo "ok: sway: the error box is a child of the main window"

