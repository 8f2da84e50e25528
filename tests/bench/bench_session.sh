#!/usr/bin/env bash
# Prints start-up and whole-session figures of Korvanta Signer next to their
# yardsticks. Starts an X server of its own (the tests' own_display.sh, which
# keeps it from resetting between launches) and needs a build:
#   tests/bench/bench_session.sh [--bin build/bin] [--runs N] [--against DIR]
#
# 1. Start-up: launch to the main window mapped on screen, for the application
#    (no sign command, so it goes idle at once) and for a minimal wxWidgets
#    frame with an HTML window, launched in turn; peak RSS of each, and the
#    application's figures as a multiple of the frame's. A launch whose window
#    never shows (the program died) is dropped and counted, never timed.
# 2. To the moment the user can act: launch to the first request's arrival at
#    the reference service and to the PIN dialog on screen (the document
#    ready at the first poll, the tree's stand-in module beside the program).
#    With --against DIR, the program of another build's bin folder is launched
#    in turn with this one, pair by pair, and the idle start-up of both too.
# 3. A whole session (document ready at the first poll, PIN typed at once)
#    from launch to exit, next to a shell script that makes the same five
#    requests with curl and signs with pkcs11-tool; peak RSS of the application;
#    and the signing phase as the user waits for it: from the key press that
#    confirms the PIN to the upload's arrival at the service.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin="$root/build/bin"
runs=5
against=""
while (($#)); do
  case "$1" in
    --bin) bin=$2; shift ;;
    --runs) runs=$2; shift ;;
    --against) against=$2; shift ;;
    *) echo "usage: $0 [--bin DIR] [--runs N] [--against DIR]" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "${KORVANTA_BENCH_DISPLAY:-}" ]; then
  KORVANTA_BENCH_DISPLAY=1 exec "$root/tests/common/own_display.sh" "$0" --bin "$bin" --runs "$runs" \
    ${against:+--against "$against"}
fi
work=$(mktemp -d -t korvanta-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }

dropped=0
# A program, a window name, arguments: prints "<ms to window> <peak RSS KiB>",
# or nothing when the window never showed (the launch is dropped).
startup_once() {
  local start pid id="" deadline program=$1 name=$2
  shift 2
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$program" "$@" >/dev/null 2>&1 &
  pid=$!
  deadline=$((SECONDS + 30))
  while [ -z "$id" ] && ((SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null; do
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1 || true)
  done
  local ms=$(( ($(date +%s%N) - start) / 1000000 ))
  [ -n "$id" ] && sleep 0.5 # let it go idle and settle before it is measured and ended
  # End the program, not time(1) in front of it, so that time reports.
  pkill -TERM -P "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -n "$id" ]; then
    echo "$ms $(tail -n 1 "$work/rss")"
  else
    echo "bench_session: $program never showed \"$name\": launch dropped" >&2
    echo dropped >>"$work/dropped"
  fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# The two launched in turn, so that whatever else the machine does in the
# meantime falls on both alike.
: >"$work/app" && : >"$work/frame" && : >"$work/against" && : >"$work/dropped"
for _ in $(seq 1 "$runs"); do
  startup_once "$bin/korvanta-signer" '^Korvanta Signer$' >>"$work/app"
  startup_once "$bin/bench_minimal_frame" '^Minimal frame$' >>"$work/frame"
  [ -z "$against" ] || startup_once "$against/korvanta-signer" '^Korvanta Signer$' >>"$work/against"
done
app_ms=$(cut -d' ' -f1 "$work/app" | median) app_kib=$(cut -d' ' -f2 "$work/app" | median)
frame_ms=$(cut -d' ' -f1 "$work/frame" | median) frame_kib=$(cut -d' ' -f2 "$work/frame" | median)
echo "Start-up to the window on screen (median of $runs launches of each, in turn), peak RSS"
printf '%-34s %8s ms %10s KiB\n' "korvanta-signer (idle, no command)" "$app_ms" "$app_kib"
printf '%-34s %8s ms %10s KiB\n' "minimal frame with an HTML window" "$frame_ms" "$frame_kib"
printf '%-34s %8s    %10s\n' "ratio" "$(ratio "$app_ms" "$frame_ms")" "$(ratio "$app_kib" "$frame_kib")"
if [ -n "$against" ]; then
  against_ms=$(cut -d' ' -f1 "$work/against" | median) against_kib=$(cut -d' ' -f2 "$work/against" | median)
  printf '%-34s %8s ms %10s KiB\n' "the program of $against" "$against_ms" "$against_kib"
fi
echo "launches dropped (no window): $(wc -l <"$work/dropped")"

# Launch to the first request's arrival and to the PIN dialog on screen, for
# one program: prints "<ms to first request> <ms to PIN dialog>", or nothing
# when the dialog never showed.
to_pin_once() { # bin folder, run number
  local dir=$1 n=$2 svc base="" start pid id="" deadline first out
  # A file of its own for each service, so that a service's address is never
  # read from the one before it.
  out=$(mktemp -p "$work" pin-svc.XXXXXX)
  "$bin/korvanta-reference-service" --listen http://127.0.0.1:0 --session "p$n,b$n" >"$out" 2>&1 &
  svc=$!
  deadline=$((SECONDS + 30))
  while [ -z "$base" ] && ((SECONDS < deadline)); do
    base=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$out")
  done
  local api
  api=$(jq -rn --arg u "$base" '$u|@uri')
  start=$(date +%s%3N)
  XDG_DATA_HOME="$work/pin-data" "$dir/korvanta-signer" "korvanta-signer:?token=p$n&jwt=b$n&api=$api" \
    >/dev/null 2>&1 &
  pid=$!
  deadline=$((SECONDS + 30))
  while [ -z "$id" ] && ((SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null; do
    id=$(xdotool search --onlyvisible --name '^PIN required$' 2>/dev/null | head -n 1 || true)
  done
  local shown=$(($(date +%s%3N) - start))
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  first=$(curl -s "$base/_status" | jq -r '.requests[0].receivedAtMs // empty' || true)
  kill -TERM "$svc" 2>/dev/null || true
  wait "$svc" 2>/dev/null || true
  if [ -n "$id" ] && [ -n "$first" ]; then
    echo "$((first - start)) $shown"
  else
    echo "bench_session: $dir/korvanta-signer never showed the PIN dialog: launch dropped" >&2
    echo dropped >>"$work/dropped"
  fi
}

echo
: >"$work/pin" && : >"$work/pin-against" && : >"$work/dropped"
for i in $(seq 1 "$runs"); do
  to_pin_once "$bin" "$i" >>"$work/pin"
  [ -z "$against" ] || to_pin_once "$against" "$i" >>"$work/pin-against"
done
echo "Launch to the first request and to the PIN dialog (median of $runs launches${against:+ of each, in turn})"
printf '%-34s %8s ms %8s ms\n' "korvanta-signer" "$(cut -d' ' -f1 "$work/pin" | median)" \
  "$(cut -d' ' -f2 "$work/pin" | median)"
if [ -n "$against" ]; then
  printf '%-34s %8s ms %8s ms\n' "the program of $against" "$(cut -d' ' -f1 "$work/pin-against" | median)" \
    "$(cut -d' ' -f2 "$work/pin-against" | median)"
fi
echo "launches dropped (no PIN dialog): $(wc -l <"$work/dropped")"

echo
echo "Whole session, launch to exit (median of $runs runs)"
: >"$work/session"
for i in $(seq 1 "$runs"); do
  bash "$root/tests/e2e/drive_session.sh" --bin "$bin" --work "$work/s$i" --ready-after 0 \
    --measure "$work/s$i.measure" >/dev/null
  cat "$work/s$i.measure" >>"$work/session"
done
printf '%-34s %8s ms %10s KiB\n' "korvanta-signer, PIN typed by xdotool" \
  "$(cut -d' ' -f1 "$work/session" | median)" "$(cut -d' ' -f2 "$work/session" | median)"
printf '%-34s %8s ms (worst %s ms)\n' "  of which PIN confirmed to upload" "$(cut -d' ' -f3 "$work/session" | median)" \
  "$(cut -d' ' -f3 "$work/session" | sort -n | tail -n 1)"

# The same five requests and the signature, with curl and pkcs11-tool, against
# the same kind of token and service.
softhsm=/usr/lib/softhsm/libsofthsm2.so
export SOFTHSM2_CONF="$work/s1/softhsm2.conf"
pin=123456
: >"$work/curl"
for i in $(seq 1 "$runs"); do
: >"$work/svc$i.out"
  "$bin/korvanta-reference-service" --listen http://127.0.0.1:0 --session "t$i,b$i" \
    --public-key "$work/s1/korvanta-pub.der" >"$work/svc$i.out" 2>&1 &
  svc=$!
  base=""
  while [ -z "$base" ]; do base=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$work/svc$i.out"); done
  start=$(date +%s%N)
  h=(-s -f -H "Authorization: Bearer b$i" -H "Accept: application/json")
  curl "${h[@]}" "$base/api/update?appId=signer&version=1.4.1" >/dev/null
  curl "${h[@]}" -X POST "$base/api/v1/signature-sessions/t$i/accept" >/dev/null
  curl "${h[@]}" "$base/api/v1/signature-sessions/t$i/ready-for-signing" >/dev/null
  curl "${h[@]}" "$base/api/v1/signature-sessions/t$i/download-document" | jq -r .data | base64 -d >"$work/hash$i"
  pkcs11-tool --module "$softhsm" --login --pin "$pin" --sign -m ECDSA --label korvanta \
    --signature-format openssl -i "$work/hash$i" -o "$work/sig$i" >/dev/null 2>&1
  curl "${h[@]}" -X POST -H "Content-Type: application/json" \
    -d "{\"data\":\"$(base64 -w0 "$work/sig$i")\"}" "$base/api/v1/signature-sessions/t$i/upload-signature" >/dev/null
  echo $(( ($(date +%s%N) - start) / 1000000 )) >>"$work/curl"
  verified=$(curl -s "$base/_status" | jq -r '.sessions[0].signatureVerified')
  kill -TERM "$svc"; wait "$svc" 2>/dev/null || true
  [ "$verified" = true ] || { echo "bench_session: the curl session's signature was not verified" >&2; exit 1; }
done
printf '%-34s %8s ms\n' "curl + pkcs11-tool script" "$(median <"$work/curl")"
