#!/usr/bin/env bash
# Runs a command under an X server of its own (Xvfb) and ends the server
# after it. Every GUI test process gets one, so that GUI tests run side by
# side: a test that types with xdotool types into whatever window has the
# focus, and on a shared display that could be another test's window.
#
#   own_display.sh COMMAND [ARGUMENT...]
#
# Xvfb picks a free display number itself and writes it to the pipe once it
# accepts clients (-displayfd), so two of these started at the same moment
# never race for a number, and the command never starts before the server
# is up. Listing a test program's cases needs no display and gets none.
set -uo pipefail

for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then
    exec "$@"
  fi
done

dir=$(mktemp -d -t korvanta-display.XXXXXX) || exit 1
xvfb=""
child=""
cleanup() {
  local pid
  for pid in $child $xvfb; do
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$dir"
}
trap cleanup EXIT
# A test stopped by a signal (CTest's time limit) takes its server along.
trap 'exit 143' TERM
trap 'exit 130' INT

mkfifo "$dir/display"
# -noreset: by default Xvfb resets when its last client leaves and drops a
# client that connects during the reset, so a program started right after
# another one ended fails with "Unable to initialize GTK+".
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
number=""
# The read ends at the number, or at end of file when the server died first.
read -r -t 60 number <"$dir/display"
if [ -z "$number" ]; then
  echo "own_display.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$number"
unset XAUTHORITY
# In the background, so that a signal to this script is handled at once.
"$@" &
child=$!
wait "$child"
status=$?
child=""
exit "$status"
