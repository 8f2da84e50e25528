#!/usr/bin/env bash
# The module found where p11-kit registered it: the real program (a copy, in
# a folder without a module library beside it, so that the places before
# p11-kit hold nothing) run with --diagnose by an ordinary user whose home
# registers the tree's stand-in module in ~/.config/pkcs11/modules. p11-kit
# reads that folder for ordinary users only, never for root: as root, this
# runs the program as nobody.
#   - registered as "qmod": found, loaded directly and vetted, and GetPIN
#     would log in on its token;
#   - registered as "qmod": a whole session signs with it, the program started
#     by that user with that home and nothing else that names a module;
#   - the same library registered under another name: not taken.
#
#   p11kit_registration.sh KORVANTA_SIGNER STANDIN_MODULE   (under an X display)
set -euo pipefail
signer=$1
standin=$2
bin=$(dirname "$signer")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

. "$(dirname "${BASH_SOURCE[0]}")/../common/script_support.sh" korvanta-p11kit
mkdir -p "$work/bin" "$work/modules"
cp "$signer" "$work/bin/korvanta-signer"
cp "$standin" "$work/modules/qmod.so"
chmod -R a+rX "$work"

# The report of a run in a fresh home that registers the stand-in under NAME.
diagnose() { # name
  local home="$work/home-$1"
  mkdir -p "$home/.config/pkcs11/modules"
  echo "module: $work/modules/qmod.so" >"$home/.config/pkcs11/modules/$1.module"
  chown -R "$user" "$home"
  "${as_nobody[@]}" env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
    timeout 60 "$work/bin/korvanta-signer" --diagnose >"$work/report-$1.txt" 2>&1 || true
}

expect() { # name, text
  grep -qF -- "$2" "$work/report-$1.txt" || { cat "$work/report-$1.txt" >&2; fail "$1: the report lacks: $2"; }
}

diagnose qmod
expect qmod "  qmod: $work/modules/qmod.so (used when the places before it hold no module"
expect qmod "$work/bin/qmod.so: no such file"
expect qmod "$work/modules/qmod.so: loaded and vetted"
expect qmod "file: $work/modules/qmod.so"
expect qmod "manufacturer: meridianCrypto"
expect qmod "GetPIN would ask for the PIN and log in on slot 1"
echo "ok: registered as qmod in $user's home: found, vetted, its token ready for the PIN"

# A whole session: the tests' driver brings the service, the stand-in's key
# and the PIN; the program is started as the user, without QMOD_LIBRARY and
# with no module beside it, so that only the registration can name one.
# p11-kit reads the user's registrations from \$XDG_CONFIG_HOME/pkcs11/modules
# when that is set, as the driver sets it.
cat >"$work/as-user" <<LAUNCHER
#!/usr/bin/env bash
set -e
mkdir -p "\$XDG_CONFIG_HOME/pkcs11/modules"
cp "$work/home-qmod/.config/pkcs11/modules/qmod.module" "\$XDG_CONFIG_HOME/pkcs11/modules/"
chown -R "$user" "\$XDG_CONFIG_HOME"
exec ${as_nobody[*]} env -u QMOD_LIBRARY HOME="$work/home-qmod" "$work/bin/korvanta-signer" "\$@"
LAUNCHER
chmod 0755 "$work/as-user"
mkdir -m 1777 "$work/session"
"$here/../e2e/drive_session.sh" --bin "$bin" --work "$work/session" --module standin --timeout 30 --open-with "$work/as-user" \
  >"$work/session.out" 2>&1 || { cat "$work/session.out" >&2; fail "qmod: the session through p11-kit did not sign"; }
grep -qF "$work/modules/qmod.so" "$work"/session/data/*/*.log ||
  fail "qmod: the session's log does not name the registered module"
echo "ok: registered as qmod: a whole session signed with it"

diagnose other-token
expect other-token "  other-token: $work/modules/qmod.so (not used: only the registration named qmod is)"
expect other-token "no module is registered with p11-kit as qmod"
expect other-token "result: FAILED: no module library could be loaded"
echo "ok: registered under another name: not taken"
