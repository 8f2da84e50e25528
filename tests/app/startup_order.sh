#!/usr/bin/env bash
# The program's layout for a small idle window holds: the functions that run
# until the window waits lie together at the start of its code, every one
# the list names is still a function of the program (a renamed or removed one
# means the list is stale), and its relative relocations are packed.
#
#   startup_order.sh PROGRAM LIST
set -uo pipefail
program=$1 list=$2
[ -f "$program" ] && [ -f "$list" ] || { echo "startup_order: usage: startup_order.sh PROGRAM LIST" >&2; exit 2; }

failed=0
size=$(readelf -SW "$program" | sed -n 's/.* \.text\.launch  *PROGBITS  *[0-9a-f]*  *[0-9a-f]*  *\([0-9a-f]*\) .*/\1/p')
size=$((16#${size:-0}))
if [ "$size" -eq 0 ]; then
  echo "FAIL: the program has no code section .text.launch: its link did not use $list" >&2
  failed=1
fi

listed=$(sed -n 's/^ *\*(\.text\.\(.*\))$/\1/p' "$list" | sort -u)
if [ -z "$listed" ]; then
  echo "FAIL: $list names no function" >&2
  failed=1
fi
missing=$(comm -23 <(echo "$listed") <(nm --defined-only "$program" | awk '$2 ~ /^[tTwW]$/ {print $3}' | sort -u))
if [ -n "$missing" ]; then
  echo "FAIL: $(wc -l <<<"$missing") functions of the list are not in the program; write the list again with scripts/startup-order:" >&2
  head -n 20 <<<"$missing" >&2
  failed=1
fi

if ! readelf -dW "$program" | grep -q '(RELR)'; then
  echo "FAIL: the program's relative relocations are not packed (no RELR entry)" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "ok: $(wc -l <<<"$listed") functions laid out together ($size bytes)"
exit "$failed"
