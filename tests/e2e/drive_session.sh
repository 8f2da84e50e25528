#!/usr/bin/env bash
# The tests' driver of one whole signing session: the demo's steps
# (tools/demo/session-lib.sh: a token, the reference service, the real
# application with the session's sign URL) under the current X display, the
# PIN typed with xdotool, and what a test or a benchmark asks for besides.
# Without any of those it exits 0 only when the service verified the
# uploaded signature and the application ended with status 0.
#
#   drive_session.sh --bin DIR [--work DIR] [--module softhsm2|standin|tpm2|pcsc]
#                    [--pin PIN] [--ready-after N] [--timeout S] [--screenshot FILE]
#                    [--measure FILE] [--open-with COMMAND] [--window-icon FILE]
#                    [--pull-card at-pin|at-signature]
#                    [--wrong-pin-first PIN [--pin-memory FILE]]
#                    [--wrong-signature]
#                    [--standin-key HEX] [--standin-setting KEY=VALUE]...
# --pin is the token's PIN (default 123456; at most 8 characters for pcsc).
# --ready-after: the service answers "not ready" to the first N polls (default 2).
# --timeout: how long any one window may take to come (default 90 s).
# --screenshot keeps a picture of the main window at the PIN prompt.
# --open-with starts the application through COMMAND (for example xdg-open,
# which must then find it as the handler of korvanta-signer: links) instead of
# running $bin/korvanta-signer directly.
# --window-icon writes the main window's _NET_WM_ICON property to FILE.
# --measure writes "<milliseconds from launch to exit> <peak RSS in KiB>
# <milliseconds from the key press confirming the PIN to the upload's arrival>"
# of the application to FILE.
# --pull-card (with --module pcsc) takes the card out of its reader:
#   at-pin: while the PIN prompt is up; the PIN typed then meets no card
#     ("Error" box), the card goes back in, the "Retry" box is answered Yes and
#     the session goes on to a verified signature;
#   at-signature: the moment the card is asked to sign; the "Error" box must
#     come, nothing may be uploaded, and the window must stay; the driver then
#     ends the application and exits 0 when all of that held.
# --wrong-pin-first types PIN first: its "Error" box must come, and Yes to the
#   retry question leads to a second PIN prompt. --pin-memory then writes, at
#   the success box, how many copies of each PIN the process still holds
#   (tests/e2e/pin_in_memory.py) to FILE.
# --wrong-signature (with --module standin) has the stand-in sign another hash
#   than the one it is given: the "Error" box must come, nothing may be
#   uploaded, the log must name the refused signature, and the window must
#   stay; the driver then ends the application and exits 0.
# --standin-key (with --module standin) gives the token this private key (the
# P-256 scalar in hex) instead of a fresh one; --standin-setting adds a line
# to the stand-in's configuration (tools/qmod-standin/README.md), for example
# ec_point=bare_compressed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
me=drive_session
usage="usage: $0 --bin DIR [--work DIR] [--module softhsm2|standin|tpm2|pcsc] [--pin PIN] [--ready-after N] [--timeout S] [--screenshot FILE] [--measure FILE] [--open-with COMMAND] [--window-icon FILE] [--pull-card at-pin|at-signature] [--wrong-pin-first PIN [--pin-memory FILE]] [--wrong-signature] [--standin-key HEX] [--standin-setting KEY=VALUE]..."

bin=""
work=""
module=softhsm2
pin=123456
ready_after=2
timeout_s=90
screenshot=""
measure=""
open_with=""
window_icon=""
pull_at=""
wrong_pin=""
pin_memory=""
wrong_signature=0
standin_key=""
standin_settings=()
while (($#)); do
  case "$1" in
    --bin) bin=$2; shift ;;
    --work) work=$2; shift ;;
    --module) module=$2; shift ;;
    --pin) pin=$2; shift ;;
    --ready-after) ready_after=$2; shift ;;
    --timeout) timeout_s=$2; shift ;;
    --screenshot) screenshot=$2; shift ;;
    --measure) measure=$2; shift ;;
    --open-with) open_with=$2; shift ;;
    --window-icon) window_icon=$2; shift ;;
    --pull-card) pull_at=$2; shift ;;
    --wrong-pin-first) wrong_pin=$2; shift ;;
    --pin-memory) pin_memory=$2; shift ;;
    --wrong-signature) wrong_signature=1 ;;
    --standin-key) standin_key=$2; shift ;;
    --standin-setting) standin_settings+=("$2"); shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$bin" ] || { echo "$me: --bin is required" >&2; exit 2; }
case "$pull_at" in
  "") ;;
  at-pin|at-signature)
    [ "$module" = pcsc ] || { echo "$me: --pull-card needs --module pcsc" >&2; exit 2; }
    ;;
  *) echo "$me: --pull-card is at-pin or at-signature" >&2; exit 2 ;;
esac
if ((wrong_signature)) && [ "$module" != standin ]; then
  echo "$me: --wrong-signature needs --module standin" >&2
  exit 2
fi
if { [ -n "$standin_key" ] || ((${#standin_settings[@]})); } && [ "$module" != standin ]; then
  echo "$me: --standin-key and --standin-setting need --module standin" >&2
  exit 2
fi
if [ -n "$standin_key" ] && ! [[ "$standin_key" =~ ^[0-9a-fA-F]{64}$ ]]; then
  echo "$me: --standin-key is a P-256 private key as 64 hex digits" >&2
  exit 2
fi
if [ -n "$pin_memory" ] && [ -z "$wrong_pin" ]; then
  echo "$me: --pin-memory needs --wrong-pin-first" >&2
  exit 2
fi
[ -n "$work" ] || work=$(mktemp -d -t korvanta-drive.XXXXXX)
[ -n "${DISPLAY:-}" ] || { echo "$me: needs an X display (run it under xvfb-run)" >&2; exit 2; }
mkdir -p "$work"
work=$(cd "$work" && pwd)

# shellcheck source=tools/demo/session-lib.sh
. "$root/tools/demo/session-lib.sh"

# The card out of its reader, until pcscd tells its clients.
card_gone() { ! opensc-tool --reader 0 --atr; }
pull_card() {
  kill -TERM "$card_pid" 2>/dev/null || true
  wait "$card_pid" 2>/dev/null || true
  local kept=() p
  for p in "${helper_pids[@]}"; do [ "$p" = "$card_pid" ] || kept+=("$p"); done
  helper_pids=("${kept[@]}")
  wait_for "the card's removal" "$card/pcscd.log" "${helper_pids[0]}" card_gone
}

# A wrong outcome that the session must end in: the error box, nothing
# uploaded, the main window still there.
expect_refused() { # what happened
  dismiss_box '^Error$' "error box shown $1"
  wait_window '^Korvanta Signer$' 5 >/dev/null || fail "the main window is gone"
  read_status
  local uploads
  uploads=$(jq '[.requests[] | select(.path | endswith("/upload-signature"))] | length' <<<"$status")
  say "uploads $1: $uploads"
  [ "$uploads" -eq 0 ] || exit 1
}

make_token
if ((wrong_signature)); then
  echo "sign_other_hash=1" >>"$QMOD_STANDIN_CONFIG"
fi
if ((${#standin_settings[@]})); then
  printf '%s\n' "${standin_settings[@]}" >>"$QMOD_STANDIN_CONFIG"
fi
if [ "$pull_at" = at-signature ]; then
  pull_card
  insert_card --vanish-on-sign
fi
start_service "$ready_after"
if [ -n "$open_with" ]; then
  # shellcheck disable=SC2086 # the launcher may carry its own arguments
  launch_app $open_with
elif [ -n "$measure" ]; then
  launch_app /usr/bin/time -f '%M' -o "$work/app.rss" "$bin/korvanta-signer"
else
  launch_app "$bin/korvanta-signer"
fi

pin_window=$(expect_window '^PIN required$' "PIN dialog") || exit 1
if [ -n "$window_icon" ]; then
  main_window=$(xdotool search --onlyvisible --name '^Korvanta Signer$' | head -n 1)
  xprop -id "$main_window" -len 64 _NET_WM_ICON >"$window_icon"
fi
[ -z "$screenshot" ] || take_screenshot "$screenshot"
if [ "$pull_at" = at-pin ]; then
  pull_card
  say "card pulled out at the PIN prompt"
  type_pin "$pin_window" "$pin"
  dismiss_box '^Error$' "error box shown"
  retry_window=$(expect_window '^Retry$' "retry question") || exit 1
  insert_card
  say "card put back"
  xdotool windowfocus --sync "$retry_window" 2>/dev/null || true
  xdotool key Return
  pin_window=$(expect_window '^PIN required$' "second PIN dialog") || exit 1
fi
if [ -n "$wrong_pin" ]; then
  # A refused login first: its box, then Yes to the retry question.
  type_pin "$pin_window" "$wrong_pin"
  dismiss_box '^Error$' "wrong PIN refused"
  retry_window=$(expect_window '^Retry$' "retry question") || exit 1
  xdotool windowfocus --sync "$retry_window" 2>/dev/null || true
  xdotool key Return
  pin_window=$(expect_window '^PIN required$' "second PIN dialog") || exit 1
fi
type_pin "$pin_window" "$pin"
say "PIN typed"
if [ "$pull_at" = at-signature ]; then
  expect_refused "after the card left at the signature"
  grep -q "asked to sign" "$card/card.log" || fail "the card was never asked to sign"
  say "the card left at the signature: error shown, nothing uploaded, window still open: OK"
  exit 0
fi
if ((wrong_signature)); then
  expect_refused "after the signature of another hash"
  grep -qs "The signature does not verify against the key" "$work/data/Korvanta Signer/"*.log ||
    fail "the log does not name the refused signature"
  say "the signature of another hash: refused before the upload, error shown, window still open: OK"
  exit 0
fi
success_window=$(expect_window '^Success$' "success box") || exit 1
if [ -n "$pin_memory" ]; then
  # Both PINs have done their work by now: where does the process still hold them?
  python3 "$here/pin_in_memory.py" "$app_pid" "$wrong_pin" "$pin" >"$pin_memory"
  say "PIN copies in memory: $(tr '\n' ' ' <"$pin_memory")"
fi
xdotool windowfocus --sync "$success_window" 2>/dev/null || true
xdotool key Return

wait_app_exit
read_status
if [ -n "$measure" ]; then
  # From the key press that confirms the PIN to the upload's arrival at the
  # service: the signing phase as the user waits for it.
  uploaded=$(jq '[.requests[] | select(.path | endswith("/upload-signature"))][0].receivedAtMs // 0' <<<"$status")
  echo "$(((exited - launched) / 1000000)) $(tail -n 1 "$work/app.rss") $((uploaded - pin_confirmed / 1000000))" >"$measure"
fi
report_result
