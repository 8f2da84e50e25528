# Sourced by the tests' shell scripts that run the real program beside
# processes of their own:
#   work           a fresh folder that everyone may enter, removed at exit
#                  (kept when KORVANTA_KEEP_WORK is set)
#   pids           processes to end at exit: append with pids+=("$!")
#   as_nobody      a command prefix that runs as nobody when this runs as
#                  root (empty otherwise), for programs that refuse root or
#                  behave otherwise for it; user is the account it runs as
#   fail TEXT      ends the test with "FAIL: TEXT"
#
#   . tests/common/script_support.sh PREFIX
work=$(mktemp -d -t "$1.XXXXXX")
chmod 0755 "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -n "${KORVANTA_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM

as_nobody=()
user=$(id -un)
if [ "$(id -u)" = 0 ]; then
  user=nobody
  as_nobody=(setpriv --reuid="$user" --regid="$(id -gn "$user")" --clear-groups)
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
