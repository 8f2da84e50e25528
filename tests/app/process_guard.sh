#!/usr/bin/env bash
# The real program, started by an unprivileged user with core files allowed,
# writes no core file and is not dumpable: another process of the same user
# can read neither its environment nor its memory, and cannot attach to it.
# A plain process of that user, started the same way, can: so the checks
# below would see a program that forgot to protect itself.
#
#   process_guard.sh KORVANTA_SIGNER   (as root, under an X display)
set -euo pipefail
signer=$1
user=nobody
group=$(id -gn "$user")
[ "$(id -u)" = 0 ] || { echo "process_guard: must run as root to become $user" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "process_guard: needs an X display" >&2; exit 1; }

. "$(dirname "${BASH_SOURCE[0]}")/../common/script_support.sh" korvanta-guard
install -d -o "$user" -g "$group" -m 0700 "$work/home"

as_user() {
  setpriv --reuid="$user" --regid="$group" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$work/home" DISPLAY="$DISPLAY" "$@"
}

# Waits until /proc/PID/limits shows what main() sets, or gives up after 30 s.
wait_for_core_limit() {
  local pid=$1 deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    kill -0 "$pid" 2>/dev/null || { echo "FAIL: the program ended early" >&2; return 1; }
    grep -Eq '^Max core file size +0 +0 ' "/proc/$pid/limits" && return 0
    sleep 0.1
  done
  echo "FAIL: core file limit not 0 after 30 s:" >&2
  grep '^Max core file size' "/proc/$pid/limits" >&2
  return 1
}

ulimit -c unlimited
# Started as simple commands, not through the function, so that $! is the
# process itself: setpriv and env exec what they run.
setpriv --reuid="$user" --regid="$group" --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$work/home" DISPLAY="$DISPLAY" "$signer" &
signer_pid=$!
pids+=("$signer_pid")
setpriv --reuid="$user" --regid="$group" --clear-groups env -i sleep 300 &
plain_pid=$!
pids+=("$plain_pid")

wait_for_core_limit "$signer_pid"
echo "ok: core file limit 0 (soft and hard), started with unlimited"

failed=0
# Each way in, tried by the user on its plain process (which must let it in,
# or the check proves nothing) and on the program (which must refuse it).
refused() { # description, command with PID in place of the process id...
  local what=$1
  shift
  if ! as_user "${@//PID/$plain_pid}" >/dev/null 2>&1; then
    echo "FAIL: the user cannot $what its own plain process either; the check proves nothing" >&2
    failed=1
  elif as_user "${@//PID/$signer_pid}" >/dev/null 2>&1; then
    echo "FAIL: the user can $what the program" >&2
    failed=1
  else
    echo "ok: the user cannot $what the program"
  fi
}

refused "read the environment of" cat /proc/PID/environ
# The first page of each process's executable mapping (read by root from maps).
first_page() { echo $((0x$(grep -m1 ' r-xp ' "/proc/$1/maps" | cut -d- -f1))); }
plain_page=$(first_page "$plain_pid")
signer_page=$(first_page "$signer_pid")
if ! as_user dd if="/proc/$plain_pid/mem" of=/dev/null bs=4096 count=1 skip="$plain_page" iflag=skip_bytes status=none; then
  echo "FAIL: the user cannot read the memory of its own plain process either; the check proves nothing" >&2
  failed=1
elif as_user dd if="/proc/$signer_pid/mem" of=/dev/null bs=4096 count=1 skip="$signer_page" iflag=skip_bytes status=none \
  2>/dev/null; then
  echo "FAIL: the user can read the memory of the program" >&2
  failed=1
else
  echo "ok: the user cannot read the memory of the program"
fi
# gdb ends with an error status when the attach failed and there are no registers.
refused "attach a debugger to" gdb -batch -nx -p PID -ex 'info registers rip'
owner=$(stat -c %U "/proc/$signer_pid/mem")
if [ "$owner" = root ]; then
  echo "ok: the program's /proc files belong to root (not dumpable)"
else
  echo "FAIL: the program's /proc files belong to $owner: it is dumpable" >&2
  failed=1
fi
exit "$failed"
