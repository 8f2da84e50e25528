#!/usr/bin/env bash
# Checks a program for the hardening that Debian gives its packages, as
# readelf shows it, and names each property that is missing:
#   PIE, full RELRO (GNU_RELRO and BIND_NOW), the stack protector,
#   fortified libc calls and the CET marks (IBT and shadow stack).
#   hardening_check.sh PROGRAM
set -uo pipefail
program=$1
[ -f "$program" ] || { echo "hardening_check: no such file: $program" >&2; exit 2; }

header=$(readelf -hW "$program") || exit 2
dynamic=$(readelf -dW "$program")
segments=$(readelf -lW "$program")
symbols=$(readelf --dyn-syms -W "$program")
notes=$(readelf -nW "$program")

failed=0
expect() { # description, text, extended regular expression
  if grep -Eq -- "$3" <<<"$2"; then
    echo "ok: $1"
  else
    echo "MISSING: $1" >&2
    failed=1
  fi
}

expect "position-independent executable (Type DYN)" "$header" '^ *Type: +DYN '
expect "position-independent executable (FLAGS_1 PIE)" "$dynamic" '\(FLAGS_1\).*Flags:.* PIE'
expect "RELRO segment" "$segments" '^ *GNU_RELRO '
expect "BIND_NOW" "$dynamic" '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\).*Flags:.* NOW|\(BIND_NOW\)'
expect "stack protector (__stack_chk_fail imported)" "$symbols" ' UND __stack_chk_fail(@|$)'
expect "fortified calls (a __*_chk function imported)" "$symbols" ' UND __[a-z0-9_]+_chk(@|$)'
expect "CET: IBT" "$notes" 'x86 feature:.*IBT'
expect "CET: shadow stack" "$notes" 'x86 feature:.*SHSTK'
exit "$failed"
