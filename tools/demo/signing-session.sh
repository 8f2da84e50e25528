#!/usr/bin/env bash
# One whole signing session against the tree's own signing service and a
# software token, as a person would run it:
#   1. a throw-away token holding the "korvanta" P-256 key: SoftHSM2 (the
#      default), the tree's stand-in module, tpm2-pkcs11 over a software
#      TPM (swtpm, a private D-Bus daemon and tpm2-abrmd, all stopped at the
#      end), or OpenSC's module over pcscd with vpcd's virtual reader and the
#      tree's emulated card in it (pcscd in a mount namespace of its own, its
#      /run a folder of the work folder; all stopped at the end),
#   2. the reference signing service on 127.0.0.1 with one session and the
#      token's public key,
#   3. Korvanta Signer started with that session's sign URL.
# With --headless (the default without a display) the application runs under
# the current X display and the script types the PIN with xdotool and
# dismisses the success box; otherwise the person types the PIN.
# Exits 0 only when the service verified the uploaded signature and the
# application ended with status 0.
#
#   signing-session.sh --bin DIR [--work DIR] [--headless|--interactive]
#                      [--screenshot FILE] [--ready-after N] [--timeout S]
#                      [--measure FILE] [--module softhsm2|standin|tpm2|pcsc]
#                      [--open-with COMMAND] [--window-icon FILE]
#                      [--pull-card at-pin|at-signature]
#                      [--wrong-pin-first PIN [--pin-memory FILE]]
#                      [--wrong-signature]
#                      [--standin-key HEX] [--standin-setting KEY=VALUE]...
# --open-with starts the application through COMMAND (for example xdg-open,
# which must then find it as the handler of korvanta-signer: links) instead of
# running $bin/korvanta-signer directly.
# --window-icon writes the main window's _NET_WM_ICON property to FILE.
# --measure writes "<milliseconds from launch to exit> <peak RSS in KiB>
# <milliseconds from the key press confirming the PIN to the upload's arrival>"
# of the application to FILE.
# --pull-card (with --module pcsc, headless) takes the card out of its reader:
#   at-pin: while the PIN prompt is up; the PIN typed then meets no card
#     ("Error" box), the card goes back in, the "Retry" box is answered Yes and
#     the session goes on to a verified signature;
#   at-signature: the moment the card is asked to sign; the "Error" box must
#     come, nothing may be uploaded, and the window must stay; the script then
#     ends the application and exits 0 when all of that held.
# --wrong-signature (with --module standin, headless) has the stand-in sign
#   another hash than the one it is given: the "Error" box must come, nothing
#   may be uploaded, the log must name the refused signature, and the window
#   must stay; the script then ends the application and exits 0.
# --standin-key (with --module standin) gives the token this private key (the
# P-256 scalar in hex) instead of a fresh one; --standin-setting adds a line
# to the stand-in's configuration (tools/qmod-standin/README.md), for example
# ec_point=bare_compressed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

bin=""
work=""
mode=""
screenshot=""
ready_after=2
timeout_s=90
measure=""
module=softhsm2
open_with=""
window_icon=""
pull_at=""
wrong_pin=""
pin_memory=""
wrong_signature=0
standin_key=""
standin_settings=()
pin="${KORVANTA_DEMO_PIN:-123456}"
# Read once here; the application's environment never carries it.
unset KORVANTA_DEMO_PIN
while (($#)); do
  case "$1" in
    --bin) bin=$2; shift ;;
    --work) work=$2; shift ;;
    --headless) mode=headless ;;
    --interactive) mode=interactive ;;
    --screenshot) screenshot=$2; shift ;;
    --ready-after) ready_after=$2; shift ;;
    --timeout) timeout_s=$2; shift ;;
    --measure) measure=$2; shift ;;
    --module) module=$2; shift ;;
    --open-with) open_with=$2; shift ;;
    --window-icon) window_icon=$2; shift ;;
    --pull-card) pull_at=$2; shift ;;
    --wrong-pin-first) wrong_pin=$2; shift ;;
    --pin-memory) pin_memory=$2; shift ;;
    --wrong-signature) wrong_signature=1 ;;
    --standin-key) standin_key=$2; shift ;;
    --standin-setting) standin_settings+=("$2"); shift ;;
    *) echo "usage: $0 --bin DIR [--work DIR] [--headless|--interactive] [--screenshot FILE] [--ready-after N] [--timeout S] [--measure FILE] [--module softhsm2|standin|tpm2|pcsc] [--open-with COMMAND] [--window-icon FILE] [--pull-card at-pin|at-signature] [--wrong-pin-first PIN [--pin-memory FILE]] [--wrong-signature] [--standin-key HEX] [--standin-setting KEY=VALUE]..." >&2; exit 2 ;;
  esac
  shift
done
[ -n "$bin" ] || { echo "signing-session: --bin is required" >&2; exit 2; }
[ -n "$mode" ] || mode=headless
case "$pull_at" in
  "") ;;
  at-pin|at-signature)
    [ "$module" = pcsc ] && [ "$mode" = headless ] ||
      { echo "signing-session: --pull-card needs --module pcsc and --headless" >&2; exit 2; }
    ;;
  *) echo "signing-session: --pull-card is at-pin or at-signature" >&2; exit 2 ;;
esac
if ((wrong_signature)) && { [ "$module" != standin ] || [ "$mode" != headless ]; }; then
  echo "signing-session: --wrong-signature needs --module standin and --headless" >&2
  exit 2
fi
if { [ -n "$standin_key" ] || ((${#standin_settings[@]})); } && [ "$module" != standin ]; then
  echo "signing-session: --standin-key and --standin-setting need --module standin" >&2
  exit 2
fi
if [ -n "$standin_key" ] && ! [[ "$standin_key" =~ ^[0-9a-fA-F]{64}$ ]]; then
  echo "signing-session: --standin-key is a P-256 private key as 64 hex digits" >&2
  exit 2
fi
[ -n "$work" ] || work=$(mktemp -d -t korvanta-demo.XXXXXX)
[ -n "${DISPLAY:-}" ] || { echo "signing-session: needs an X display (run it under xvfb-run)" >&2; exit 2; }
mkdir -p "$work"
work=$(cd "$work" && pwd)

service_pid=""
app_pid=""
helper_pids=()
cleanup() {
  # A launcher such as xdg-open runs the application as its child.
  [ -n "$app_pid" ] && pkill -P "$app_pid" 2>/dev/null || true
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  # The module's helpers, last started first: the TPM's broker before the
  # bus and the TPM, the card before its reader.
  local i
  for ((i = ${#helper_pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${helper_pids[i]}" 2>/dev/null || true
    wait "${helper_pids[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT

say() { printf 'demo: %s\n' "$*"; }
need() { # file, Debian package
  [ -e "$1" ] || { echo "signing-session: $1 is missing: install the Debian package $2" >&2; exit 1; }
}
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port_taken() { ! port_free "$1"; }
free_port_pair() { # prints the first of two neighbouring free ports
  local candidate
  for _ in $(seq 1 200); do
    # Below the ephemeral range (from 32768): a port that a live outgoing
    # connection holds as its own end looks free to a connect but cannot be bound.
    candidate=$((20000 + RANDOM % 12766))
    if port_free "$candidate" && port_free $((candidate + 1)); then echo "$candidate"; return 0; fi
  done
  echo "signing-session: no two free neighbouring ports on 127.0.0.1" >&2
  exit 1
}
# A helper is up when the check passes; it gives no other signal. It may take
# a while on a busy machine, but not if it has died.
wait_for() { # name, its output file, its pid, check command...
  local name=$1 output=$2 pid=$3
  shift 3
  for _ in $(seq 1 600); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "signing-session: $name did not come up:" >&2
  cat "$output" >&2
  exit 1
}

# The emulated card of --module pcsc: put into the first reader (the same
# contents each time: they live in card.json) and pulled out again.
# The card joins pcscd's network namespace (and, when not root, the user
# namespace that owns it): vpcd listens on every address of its network, and
# the reader's peer receives VERIFY with the PIN.
card_pid=""
insert_card() { # extra arguments of the card
  local join=(--net)
  [ "$(id -u)" -eq 0 ] || join+=(--user --preserve-credentials)
  nsenter --target "$pcscd_pid" "${join[@]}" \
    /usr/bin/python3 "$root/tests/device/emulated_card.py" --port "$port" --state "$card/card.json" "$@" \
    >"$card/card.log" 2>&1 &
  card_pid=$!
  helper_pids+=("$card_pid")
  wait_for "the emulated card" "$card/card.log" "$card_pid" grep -q inserted "$card/card.log"
  wait_for "the card in pcscd" "$card/pcscd.log" "$card_pid" opensc-tool --reader 0 --atr
}
card_gone() { ! opensc-tool --reader 0 --atr; }
pull_card() {
  kill -TERM "$card_pid" 2>/dev/null || true
  wait "$card_pid" 2>/dev/null || true
  local kept=() p
  for p in "${helper_pids[@]}"; do [ "$p" = "$card_pid" ] || kept+=("$p"); done
  helper_pids=("${kept[@]}")
  # Until pcscd tells its clients.
  wait_for "the card's removal" "$card/pcscd.log" "${helper_pids[0]}" card_gone
}

# 1. The token; module_path is what the application loads.
case "$module" in
  softhsm2)
    need /usr/lib/softhsm/libsofthsm2.so softhsm2
    module_path=/usr/lib/softhsm/libsofthsm2.so
    export SOFTHSM2_CONF="$work/softhsm2.conf"
    rm -rf "$work/tokens" && mkdir -p "$work/tokens"
    printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" >"$SOFTHSM2_CONF"
    softhsm2-util --init-token --free --label "Korvanta demo" --pin "$pin" --so-pin "$pin$pin" >/dev/null
    pkcs11-tool --module "$module_path" --login --pin "$pin" --keypairgen --key-type EC:prime256v1 \
      --label korvanta --id 01 >/dev/null 2>&1
    ;;
  standin)
    module_path="$bin/qmod.so"
    need "$module_path" "(none: build the tree's qmod target)"
    export QMOD_STANDIN_CONFIG="$work/standin.conf"
    # A fresh key of this run's own, or the one asked for; its public half is
    # worked out here with openssl rather than read through pkcs11-tool,
    # which cannot load the stand-in of a sanitizer build.
    if [ -n "$standin_key" ]; then
      printf 'asn1=SEQUENCE:key\n[key]\nversion=INTEGER:1\nscalar=FORMAT:HEX,OCTETSTRING:%s\ncurve=EXPLICIT:0,OID:prime256v1\n' \
        "$standin_key" >"$work/standin-key.conf"
      openssl asn1parse -genconf "$work/standin-key.conf" -noout -out "$work/standin-key.der"
    else
      openssl ecparam -name prime256v1 -genkey -noout -outform DER -out "$work/standin-key.der"
    fi
    openssl asn1parse -inform DER -in "$work/standin-key.der" |
      awk -F: '/OCTET STRING/ { print $NF; exit }' >"$work/standin.key"
    openssl ec -inform DER -in "$work/standin-key.der" -pubout -outform DER -out "$work/korvanta-pub.der" 2>/dev/null
    printf 'pin=%s\nkey_file=%s\n' "$pin" "$work/standin.key" >"$QMOD_STANDIN_CONFIG"
    ((wrong_signature)) && echo "sign_other_hash=1" >>"$QMOD_STANDIN_CONFIG"
    ((${#standin_settings[@]})) && printf '%s\n' "${standin_settings[@]}" >>"$QMOD_STANDIN_CONFIG"
    ;;
  tpm2)
    arch=$(gcc -print-multiarch 2>/dev/null || dpkg-architecture -qDEB_HOST_MULTIARCH)
    module_path="/usr/lib/$arch/pkcs11/libtpm2_pkcs11.so"
    need "$module_path" libtpm2-pkcs11-1
    need /usr/bin/swtpm swtpm
    need /usr/bin/dbus-daemon dbus-daemon
    need /usr/sbin/tpm2-abrmd tpm2-abrmd
    need /usr/bin/tpm2_ptool libtpm2-pkcs11-tools
    need /usr/bin/tpm2_getrandom tpm2-tools
    rm -rf "$work/tpm" && mkdir -p "$work/tpm/state" "$work/tpm/store"
    port=$(free_port_pair)
    swtpm socket --tpm2 --tpmstate dir="$work/tpm/state" \
      --server type=tcp,bindaddr=127.0.0.1,port="$port" --ctrl type=tcp,bindaddr=127.0.0.1,port=$((port + 1)) \
      --flags not-need-init,startup-clear >"$work/tpm/swtpm.log" 2>&1 &
    helper_pids+=($!)
    wait_for swtpm "$work/tpm/swtpm.log" "${helper_pids[-1]}" port_taken "$port"
    : >"$work/tpm/bus"
    dbus-daemon --session --nofork --print-address=1 >"$work/tpm/bus" 2>"$work/tpm/dbus.log" &
    helper_pids+=($!)
    wait_for dbus-daemon "$work/tpm/dbus.log" "${helper_pids[-1]}" test -s "$work/tpm/bus"
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/tpm/bus")
    export DBUS_SESSION_BUS_ADDRESS TPM2TOOLS_TCTI=tabrmd:bus_type=session TPM2_PKCS11_TCTI=tabrmd:bus_type=session
    export TPM2_PKCS11_STORE="$work/tpm/store" TPM2_PKCS11_LOG_LEVEL=0
    tpm2-abrmd --session --allow-root --tcti="swtpm:host=127.0.0.1,port=$port" >"$work/tpm/abrmd.log" 2>&1 &
    helper_pids+=($!)
    wait_for tpm2-abrmd "$work/tpm/abrmd.log" "${helper_pids[-1]}" tpm2_getrandom 1
    tpm2_ptool init >/dev/null
    tpm2_ptool addtoken --pid=1 --label="Korvanta demo" --sopin="$pin$pin" --userpin="$pin" >/dev/null
    tpm2_ptool addkey --label="Korvanta demo" --key-label=korvanta --algorithm=ecc256 --userpin="$pin" >/dev/null
    ;;
  pcsc)
    arch=$(gcc -print-multiarch 2>/dev/null || dpkg-architecture -qDEB_HOST_MULTIARCH)
    module_path="/usr/lib/$arch/opensc-pkcs11.so"
    need "$module_path" opensc-pkcs11
    need /usr/bin/unshare util-linux
    need /usr/bin/nsenter util-linux
    need /usr/sbin/ip iproute2
    need /usr/sbin/pcscd pcscd
    need /usr/lib/pcsc/drivers/serial/libifdvpcd.so vsmartcard-vpcd
    need /usr/bin/pkcs15-init opensc
    need /usr/bin/python3 python3
    need /usr/lib/python3/dist-packages/cryptography python3-cryptography
    # The card keeps a PIN of 4 to 8 characters, as the card's profile has it.
    ((${#pin} >= 4 && ${#pin} <= 8)) || { echo "signing-session: the card's PIN has 4 to 8 characters" >&2; exit 2; }
    card="$work/card"
    rm -rf "$card" && mkdir -p "$card/run"
    port=$(free_port_pair)
    # vpcd offers two readers, on the port and the one after it.
    printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:%s\nLIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\nCHANNELID %s\n' \
      "$port" "$port" >"$card/reader.conf"
    # No file cache: OpenSC would keep one under $HOME.
    printf 'app default {\n    framework pkcs15 {\n        use_file_caching = no;\n    }\n}\n' >"$card/opensc.conf"
    # pcscd has its socket path compiled in (/run/pcscd/pcscd.comm): its /run
    # is a folder of ours, in a mount namespace of its own. Its readers are in
    # a network namespace of its own with loopback alone (and, when not root,
    # a user namespace that allows the mount and the link).
    namespace=-mn
    [ "$(id -u)" -eq 0 ] || namespace=-rmn
    unshare "$namespace" sh -c 'ip link set lo up && mount --bind "$1" /run && exec pcscd --foreground -c "$2"' sh \
      "$card/run" "$card/reader.conf" >"$card/pcscd.log" 2>&1 &
    pcscd_pid=$!
    helper_pids+=("$pcscd_pid")
    stack_listens() { # port: listening in the stack's own network
      awk -v port="$(printf ':%04X' "$1")" '$4 == "0A" && substr($2, length($2) - 4) == port { found = 1 }
        END { exit !found }' "/proc/$pcscd_pid/net/tcp" "/proc/$pcscd_pid/net/tcp6"
    }
    wait_for pcscd "$card/pcscd.log" "$pcscd_pid" test -S "$card/run/pcscd/pcscd.comm"
    wait_for pcscd "$card/pcscd.log" "$pcscd_pid" stack_listens "$port"
    interfaces=$(awk -F: 'NR > 2 { gsub(/ /, "", $1); print $1 }' "/proc/$pcscd_pid/net/dev")
    if [ "$interfaces" != lo ] || port_taken "$port" || port_taken $((port + 1)); then
      echo "signing-session: the card stack's readers are reachable beyond its own loopback" >&2
      exit 1
    fi
    export PCSCLITE_CSOCK_NAME="$card/run/pcscd/pcscd.comm" OPENSC_CONF="$card/opensc.conf"
    insert_card
    so_pin=$(openssl rand -hex 4)
    puk=$(openssl rand -hex 4)
    {
      pkcs15-init --reader 0 --erase-card
      pkcs15-init --reader 0 --create-pkcs15 --label "Korvanta demo" --so-pin "$so_pin" --so-puk "$so_pin" --pin "$pin" --puk "$puk"
      pkcs15-init --reader 0 --store-pin --label "User PIN" --auth-id 01 --pin "$pin" --puk "$puk" --so-pin "$so_pin"
      pkcs15-init --reader 0 --generate-key ec:prime256v1 --auth-id 01 --label korvanta --pin "$pin"
      pkcs15-init --reader 0 --finalize --so-pin "$so_pin"
    } >"$card/personalise.log" 2>&1 || { echo "signing-session: the card could not be personalised:" >&2; cat "$card/personalise.log" >&2; exit 1; }
    if [ "$pull_at" = at-signature ]; then
      pull_card
      insert_card --vanish-on-sign
    fi
    ;;
  *) echo "signing-session: --module is softhsm2, standin, tpm2 or pcsc" >&2; exit 2 ;;
esac
if [ "$module" != standin ]; then
  pkcs11-tool --module "$module_path" --read-object --type pubkey --label korvanta -o "$work/korvanta-pub.der" >/dev/null 2>&1
fi
say "software token ready ($module), key \"korvanta\""

# 2. The service, on a free loopback port.
session_token=$(openssl rand -hex 12)
bearer=$(openssl rand -hex 24)
: >"$work/service.out" # exists before the background start writes to it
"$bin/korvanta-reference-service" --listen http://127.0.0.1:0 \
  --session "$session_token,$bearer" --public-key "$work/korvanta-pub.der" \
  --ready-after "$ready_after" >"$work/service.out" 2>&1 &
service_pid=$!
base=""
for _ in $(seq 1 100); do
  base=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$work/service.out" | head -n 1)
  [ -n "$base" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$base" ] || { echo "signing-session: the signing service did not start:" >&2; cat "$work/service.out" >&2; exit 1; }
say "signing service listening on $base"
# What a test needs to look for afterwards (the bearer token must never reach the log).
printf 'token=%s\nbearer=%s\nbase=%s\npin=%s\n' "$session_token" "$bearer" "$base" "$pin" >"$work/session.env"

# 3. The application, with the session's sign URL.
api=$(jq -rn --arg v "$base" '$v|@uri')
url="korvanta-signer:?token=$session_token&jwt=$bearer&api=$api"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" QMOD_LIBRARY="$module_path"
launched=$(date +%s%N)
if [ -n "$open_with" ]; then
  # shellcheck disable=SC2086 # the launcher may carry its own arguments
  $open_with "$url" >"$work/app.out" 2>&1 &
elif [ -n "$measure" ]; then
  /usr/bin/time -f '%M' -o "$work/app.rss" "$bin/korvanta-signer" "$url" >"$work/app.out" 2>&1 &
else
  "$bin/korvanta-signer" "$url" >"$work/app.out" 2>&1 &
fi
app_pid=$!

wait_window() { # name, seconds: prints the window id
  local deadline=$((SECONDS + $2)) id
  while ((SECONDS < deadline)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

dismiss_box() { # title pattern, what to say
  local box
  box=$(wait_window "$1" "$timeout_s") || { echo "signing-session: no box $1 appeared" >&2; exit 1; }
  say "$2"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
}

if [ "$mode" = interactive ]; then
  say "type the PIN $pin into the \"PIN required\" dialog when it appears"
else
  pin_window=$(wait_window '^PIN required$' "$timeout_s") || { echo "signing-session: no PIN dialog appeared" >&2; exit 1; }
  if [ -n "$window_icon" ]; then
    main_window=$(xdotool search --onlyvisible --name '^Korvanta Signer$' | head -n 1)
    xprop -id "$main_window" -len 64 _NET_WM_ICON >"$window_icon"
  fi
  if [ -n "$screenshot" ]; then
    # The main window with the PIN dialog over it, cut out of the screen.
    main_window=$(xdotool search --onlyvisible --name '^Korvanta Signer$' | head -n 1)
    eval "$(xdotool getwindowgeometry --shell "$main_window")"
    # Under a window manager the frame (title bar, borders) is part of the picture.
    extents=$(xprop -id "$main_window" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
    if [ -n "$extents" ]; then
      IFS=, read -r left right top bottom <<<"$extents"
      # xdotool's position is off under a reparenting window manager; xwininfo
      # gives the client's absolute one.
      X=$(xwininfo -id "$main_window" | sed -n 's/.*Absolute upper-left X: *//p')
      Y=$(xwininfo -id "$main_window" | sed -n 's/.*Absolute upper-left Y: *//p')
      X=$((X - left)) Y=$((Y - top)) WIDTH=$((WIDTH + left + right)) HEIGHT=$((HEIGHT + top + bottom))
    fi
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$screenshot"
    say "screenshot written to $screenshot"
  fi
  if [ "$pull_at" = at-pin ]; then
    pull_card
    say "card pulled out at the PIN prompt"
    xdotool windowfocus --sync "$pin_window" 2>/dev/null || true
    xdotool type --delay 20 "$pin"
    xdotool key Return
    dismiss_box '^Error$' "error box shown"
    retry_window=$(wait_window '^Retry$' "$timeout_s") || { echo "signing-session: no retry question appeared" >&2; exit 1; }
    insert_card
    say "card put back"
    xdotool windowfocus --sync "$retry_window" 2>/dev/null || true
    xdotool key Return
    pin_window=$(wait_window '^PIN required$' "$timeout_s") || { echo "signing-session: no second PIN dialog appeared" >&2; exit 1; }
  fi
  if [ -n "$wrong_pin" ]; then
    # A refused login first: its box, then Yes to the retry question.
    xdotool windowfocus --sync "$pin_window" 2>/dev/null || true
    xdotool type --delay 20 "$wrong_pin"
    xdotool key Return
    dismiss_box '^Error$' "wrong PIN refused"
    retry_window=$(wait_window '^Retry$' "$timeout_s") || { echo "signing-session: no retry question appeared" >&2; exit 1; }
    xdotool windowfocus --sync "$retry_window" 2>/dev/null || true
    xdotool key Return
    pin_window=$(wait_window '^PIN required$' "$timeout_s") || { echo "signing-session: no second PIN dialog appeared" >&2; exit 1; }
  fi
  xdotool windowfocus --sync "$pin_window" 2>/dev/null || true
  xdotool type --delay 20 "$pin"
  pin_confirmed=$(date +%s%N)
  xdotool key Return
  say "PIN typed"
  if [ "$pull_at" = at-signature ]; then
    dismiss_box '^Error$' "error box shown after the card left at the signature"
    grep -q "asked to sign" "$card/card.log" || { echo "signing-session: the card was never asked to sign" >&2; exit 1; }
    # The window stays, with the application alive behind it.
    wait_window '^Korvanta Signer$' 5 >/dev/null || { echo "signing-session: the main window is gone" >&2; exit 1; }
    status=$(curl -s "$base/_status")
    printf '%s\n' "$status" >"$work/status.json"
    uploads=$(jq '[.requests[] | select(.path | endswith("/upload-signature"))] | length' <<<"$status")
    say "uploads after the card left: $uploads"
    [ "$uploads" -eq 0 ] || exit 1
    say "the card left at the signature: error shown, nothing uploaded, window still open: OK"
    exit 0
  fi
  if ((wrong_signature)); then
    dismiss_box '^Error$' "error box shown for the signature of another hash"
    wait_window '^Korvanta Signer$' 5 >/dev/null || { echo "signing-session: the main window is gone" >&2; exit 1; }
    status=$(curl -s "$base/_status")
    printf '%s\n' "$status" >"$work/status.json"
    uploads=$(jq '[.requests[] | select(.path | endswith("/upload-signature"))] | length' <<<"$status")
    say "uploads after the signature of another hash: $uploads"
    [ "$uploads" -eq 0 ] || exit 1
    grep -qs "The signature does not verify against the key" "$work/data/Korvanta Signer/"*.log ||
      { echo "signing-session: the log does not name the refused signature" >&2; exit 1; }
    say "the signature of another hash: refused before the upload, error shown, window still open: OK"
    exit 0
  fi
  success_window=$(wait_window '^Success$' "$timeout_s") || { echo "signing-session: no success box appeared" >&2; exit 1; }
  if [ -n "$pin_memory" ]; then
    # Both PINs have done their work by now: where does the process still hold them?
    python3 "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e/pin_in_memory.py" "$app_pid" "$wrong_pin" "$pin" >"$pin_memory"
    say "PIN copies in memory: $(tr '\n' ' ' <"$pin_memory")"
  fi
  xdotool windowfocus --sync "$success_window" 2>/dev/null || true
  xdotool key Return
fi

app_status=0
for _ in $(seq 1 $((timeout_s * 10))); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "signing-session: the application did not end" >&2
  exit 1
fi
wait "$app_pid" || app_status=$?
app_pid=""
exited=$(date +%s%N)

status=$(curl -s "$base/_status")
printf '%s\n' "$status" >"$work/status.json"
if [ -n "$measure" ]; then
  # From the key press that confirms the PIN to the upload's arrival at the
  # service: the signing phase as the user waits for it.
  uploaded=$(jq '[.requests[] | select(.path | endswith("/upload-signature"))][0].receivedAtMs // 0' <<<"$status")
  echo "$(( (exited - launched) / 1000000 )) $(tail -n 1 "$work/app.rss") $(( uploaded - pin_confirmed / 1000000 ))" >"$measure"
fi
verified=$(jq -r --arg t "$session_token" '.sessions[] | select(.token == $t) | .signatureVerified' <<<"$status")
log=$(ls "$work/data/Korvanta Signer/"korvanta-signer-*.log 2>/dev/null | head -n 1 || true)
say "application exit status: $app_status"
say "log file: ${log:-none}"
if [ "$verified" = true ] && [ "$app_status" -eq 0 ]; then
  say "the service verified the signature: OK"
  exit 0
fi
say "the service did NOT verify a signature (signatureVerified: $verified)"
exit 1
