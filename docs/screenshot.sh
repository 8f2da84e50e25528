#!/usr/bin/env bash
# Makes docs/screenshot.png: the main window at the PIN prompt, as a user sees
# it, with the title bar that a window manager (openbox) draws, in a virtual
# X display. Needs the normal build (build/bin).
#   docs/screenshot.sh [OUTPUT]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-"$root/docs/screenshot.png"}
work=$(mktemp -d -t korvanta-screenshot.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The window manager runs inside the display that xvfb-run gives the script.
xvfb-run -a -s "-noreset -screen 0 1024x768x24" bash -c '
  set -euo pipefail
  openbox >"$1/openbox.out" 2>&1 &
  wm=$!
  trap "kill $wm 2>/dev/null || true" EXIT
  for _ in $(seq 1 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  bash "$2/tools/demo/signing-session.sh" --bin "$2/build/bin" --work "$1/session" --headless \
    --screenshot "$3"
' screenshot "$work" "$root" "$out"
echo "$out"
