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

work=$(mktemp -d -t korvanta-guard.XXXXXX)
chmod 0755 "$work"
install -d -o "$user" -g "$group" -m 0700 "$work/home"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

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

failed=0
check() { # description, command... (succeeds when the command fails)
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "FAIL: $what" >&2
    failed=1
  else
    echo "ok: $what"
  fi
}

ulimit -c unlimited
as_user "$signer" &
signer_pid=$!
pids+=("$signer_pid")
# The program runs under setpriv and env, which exec it: same process.
as_user sleep 300 &
plain_pid=$!
pids+=("$plain_pid")

wait_for_core_limit "$signer_pid"
echo "ok: core file limit 0 (soft and hard), started with unlimited"

# The control: a plain process of the user is open to the user.
if ! as_user cat "/proc/$plain_pid/environ" >/dev/null 2>&1; then
  echo "FAIL: the control process is not readable by its own user; the checks below prove nothing" >&2
  exit 1
fi
[ "$(stat -c %U "/proc/$plain_pid/mem")" = "$user" ] || { echo "FAIL: control's /proc files not $user's" >&2; exit 1; }

check "the same user reads the program's environment" as_user cat "/proc/$signer_pid/environ"
check "the same user reads the program's memory" as_user dd if="/proc/$signer_pid/mem" bs=1 count=1 skip=4096
check "the same user attaches a debugger" as_user gdb -batch -nx -p "$signer_pid" -ex 'info inferiors'
owner=$(stat -c %U "/proc/$signer_pid/mem")
if [ "$owner" = root ]; then
  echo "ok: the program's /proc files belong to root (not dumpable)"
else
  echo "FAIL: the program's /proc files belong to $owner: it is dumpable" >&2
  failed=1
fi
exit "$failed"
