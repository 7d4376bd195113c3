#!/usr/bin/env bash
# A booted guest under each of the translator's off switches: the firmware
# and the hello floppy's boot sector run with one class or mechanism left to
# the interpreter at a time, with all of them, with none, and with the five
# speed mechanisms all off (the plain code shape); every run must reach the
# floppy's greeting with the same COM1 output.
#   tests/jit/booted_switches.sh RUNNER FLOPPY
set -uo pipefail
runner=${1:?usage: booted_switches.sh RUNNER FLOPPY}
floppy=${2:?usage: booted_switches.sh RUNNER FLOPPY}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
reference=""
status=0
for list in "" all alu muldiv stack branch string system lookahead chaining live-operands guarded-reads \
    inline-hits block-memory links registers lazy-flags "inline-hits,block-memory,links,registers,lazy-flags"; do
  name=${list:-none}
  "$runner" --media fdd0="$floppy" --until-com1 HELLO --seconds 30 --set JitDisable="$list" >"$out/$name" 2>&1
  code=$?
  com1=$(grep -a '^\[COM1\]' "$out/$name")
  if [[ $code -ne 0 || -z $com1 ]] || grep -q 'names no switch' "$out/$name"; then
    echo "JitDisable=\"$list\": the boot did not reach the greeting (exit $code)"
    tail -n 5 "$out/$name"
    status=1
    continue
  fi
  if [[ -z $reference ]]; then
    reference=$com1
  elif [[ $com1 != "$reference" ]]; then
    echo "JitDisable=\"$list\": COM1 differs"
    diff <(echo "$reference") <(echo "$com1")
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "every switch reached the greeting with the same COM1 output"
exit $status
