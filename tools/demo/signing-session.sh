#!/usr/bin/env bash
# One whole signing session against the tree's own signing service and a
# software token, as a person runs it (the steps: tools/demo/session-lib.sh):
# the token, the service on 127.0.0.1 with one session whose location is
# confirmed after two polls, and Korvanta Signer started with the session's
# sign URL. With --interactive the person types the PIN that it prints and
# dismisses the success box; with --headless (the default) the application
# runs under the current X display and the script types the PIN with xdotool
# and dismisses the box. --screenshot keeps a picture of the main window at
# the PIN prompt (docs/screenshot.sh).
# Exits 0 only when the service verified the uploaded signature and the
# application ended with status 0.
#
#   signing-session.sh --bin DIR [--work DIR] [--headless|--interactive]
#                      [--module softhsm2|standin|tpm2|pcsc] [--screenshot FILE]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
me=signing-session
usage="usage: $0 --bin DIR [--work DIR] [--headless|--interactive] [--module softhsm2|standin|tpm2|pcsc] [--screenshot FILE]"

bin=""
work=""
mode=headless
module=softhsm2
screenshot=""
pin=123456
timeout_s=90
while (($#)); do
  case "$1" in
    --bin) bin=$2; shift ;;
    --work) work=$2; shift ;;
    --headless) mode=headless ;;
    --interactive) mode=interactive ;;
    --module) module=$2; shift ;;
    --screenshot) screenshot=$2; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$bin" ] || { echo "$me: --bin is required" >&2; exit 2; }
[ -n "$work" ] || work=$(mktemp -d -t korvanta-demo.XXXXXX)
[ -n "${DISPLAY:-}" ] || { echo "$me: needs an X display (run it under xvfb-run)" >&2; exit 2; }
mkdir -p "$work"
work=$(cd "$work" && pwd)

# shellcheck source=tools/demo/session-lib.sh
. "$root/tools/demo/session-lib.sh"

make_token
start_service 2
launch_app "$bin/korvanta-signer"
if [ "$mode" = interactive ]; then
  say "type the PIN $pin into the \"PIN required\" dialog when it appears"
else
  pin_window=$(expect_window '^PIN required$' "PIN dialog") || exit 1
  [ -z "$screenshot" ] || take_screenshot "$screenshot"
  type_pin "$pin_window" "$pin"
  say "PIN typed"
  dismiss_box '^Success$' "success box shown"
fi
wait_app_exit
read_status
report_result
