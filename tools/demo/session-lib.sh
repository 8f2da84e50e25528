# shellcheck shell=bash
# The steps of one whole signing session against the tree's own signing
# service and a software token, sourced by the demo's session
# (tools/demo/signing-session.sh) and by the tests' driver
# (tests/e2e/drive_session.sh), each of which puts them together:
#   1. make_token: a throw-away token holding the "korvanta" P-256 key:
#      SoftHSM2, the tree's stand-in module, tpm2-pkcs11 over a software TPM
#      (swtpm, a private D-Bus daemon and tpm2-abrmd), or OpenSC's module
#      over pcscd with vpcd's virtual reader and the tree's emulated card in
#      it (pcscd in a mount namespace of its own, its /run a folder of the
#      work folder);
#   2. start_service: the reference signing service on 127.0.0.1 with one
#      session and the token's public key;
#   3. launch_app: Korvanta Signer started with that session's sign URL;
#   then the windows it shows (wait_window, type_pin, dismiss_box), its end
#   (wait_app_exit) and the service's record (read_status, report_result).
# The caller sets root (the tree), bin (the build's programs), work (an
# empty or reusable folder), pin and module (and, if it likes, standin_key),
# and names itself in $me for messages. Every helper started here is stopped, by its id, when the
# caller's shell exits.

service_pid=""
app_pid=""
helper_pids=()
session_cleanup() {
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
trap session_cleanup EXIT

say() { printf 'demo: %s\n' "$*"; }
fail() { echo "$me: $*" >&2; exit 1; }
need() { # file, Debian package
  [ -e "$1" ] || fail "$1 is missing: install the Debian package $2"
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
  fail "no two free neighbouring ports on 127.0.0.1"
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
  echo "$me: $name did not come up:" >&2
  cat "$output" >&2
  exit 1
}

# The emulated card of the pcsc token, put into the first reader (the same
# contents each time: they live in card.json). The card joins pcscd's
# network namespace (and, when not root, the user namespace that owns it):
# vpcd listens on every address of its network, and the reader's peer
# receives VERIFY with the PIN.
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

# 1. The token of $module; module_path is what the application loads, and
# $work/korvanta-pub.der its public key.
make_token() {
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
      # A fresh key of this run's own, or the one in $standin_key (the P-256
      # scalar in hex) when the caller set it; its public half is worked out
      # here with openssl rather than read through pkcs11-tool, which cannot
      # load the stand-in of a sanitizer build.
      if [ -n "${standin_key:-}" ]; then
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
      ;;
    tpm2)
      local arch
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
      local arch namespace so_pin puk interfaces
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
      ((${#pin} >= 4 && ${#pin} <= 8)) || { echo "$me: the card's PIN has 4 to 8 characters" >&2; exit 2; }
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
      wait_for pcscd "$card/pcscd.log" "$pcscd_pid" test -S "$card/run/pcscd/pcscd.comm"
      wait_for pcscd "$card/pcscd.log" "$pcscd_pid" stack_listens "$port"
      interfaces=$(awk -F: 'NR > 2 { gsub(/ /, "", $1); print $1 }' "/proc/$pcscd_pid/net/dev")
      if [ "$interfaces" != lo ] || port_taken "$port" || port_taken $((port + 1)); then
        fail "the card stack's readers are reachable beyond its own loopback"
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
      } >"$card/personalise.log" 2>&1 || { echo "$me: the card could not be personalised:" >&2; cat "$card/personalise.log" >&2; exit 1; }
      ;;
    *) echo "$me: --module is softhsm2, standin, tpm2 or pcsc" >&2; exit 2 ;;
  esac
  if [ "$module" != standin ]; then
    pkcs11-tool --module "$module_path" --read-object --type pubkey --label korvanta -o "$work/korvanta-pub.der" >/dev/null 2>&1
  fi
  say "software token ready ($module), key \"korvanta\""
}
stack_listens() { # port: listening in the card stack's own network
  awk -v port="$(printf ':%04X' "$1")" '$4 == "0A" && substr($2, length($2) - 4) == port { found = 1 }
    END { exit !found }' "/proc/$pcscd_pid/net/tcp" "/proc/$pcscd_pid/net/tcp6"
}

# 2. The service, on a free loopback port, whose session's first N polls
# are answered "not ready"; sets base and session_token, and keeps what a
# test needs to look for afterwards in session.env (the bearer token must
# never reach the log).
start_service() { # N
  session_token=$(openssl rand -hex 12)
  bearer=$(openssl rand -hex 24)
  : >"$work/service.out" # exists before the background start writes to it
  "$bin/korvanta-reference-service" --listen http://127.0.0.1:0 \
    --session "$session_token,$bearer" --public-key "$work/korvanta-pub.der" \
    --ready-after "$1" >"$work/service.out" 2>&1 &
  service_pid=$!
  base=""
  for _ in $(seq 1 100); do
    base=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$work/service.out" | head -n 1)
    [ -n "$base" ] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$base" ] || { echo "$me: the signing service did not start:" >&2; cat "$work/service.out" >&2; exit 1; }
  say "signing service listening on $base"
  printf 'token=%s\nbearer=%s\nbase=%s\npin=%s\n' "$session_token" "$bearer" "$base" "$pin" >"$work/session.env"
}

# 3. The application, started by the command given with the session's sign
# URL as its last argument; its output goes to app.out.
launch_app() { # command...
  local api
  api=$(jq -rn --arg v "$base" '$v|@uri')
  export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" QMOD_LIBRARY="$module_path"
  launched=$(date +%s%N)
  "$@" "korvanta-signer:?token=$session_token&jwt=$bearer&api=$api" >"$work/app.out" 2>&1 &
  app_pid=$!
}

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

# A window that must come within the session's time limit ($timeout_s);
# the caller exits when it fails.
expect_window() { # name, what it is: prints the window id
  wait_window "$1" "$timeout_s" || fail "no $2 appeared"
}

dismiss_box() { # title pattern, what to say
  local box
  box=$(expect_window "$1" "box $1") || exit 1
  say "$2"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
}

type_pin() { # window, PIN: typed and confirmed; pin_confirmed is the key press's time
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool type --delay 20 "$2"
  pin_confirmed=$(date +%s%N)
  xdotool key Return
}

# The main window with the PIN dialog over it, cut out of the screen.
take_screenshot() { # file
  local main_window extents left right top bottom X Y WIDTH HEIGHT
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
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
  say "screenshot written to $1"
}

# Waits for the application to end by itself; sets app_status and exited
# (its time).
wait_app_exit() {
  app_status=0
  for _ in $(seq 1 $((timeout_s * 10))); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the application did not end"
  wait "$app_pid" || app_status=$?
  app_pid=""
  exited=$(date +%s%N)
}

# The service's record, kept in status.json.
read_status() {
  status=$(curl -s "$base/_status")
  printf '%s\n' "$status" >"$work/status.json"
}

# The session's outcome: exits 0 only when the service verified the
# uploaded signature and the application ended with status 0.
report_result() {
  local verified log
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
}
