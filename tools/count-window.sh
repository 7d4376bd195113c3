#!/usr/bin/env bash
# Counts the host work of the 64-bit userland workload of tools/bench-boot.sh
# under valgrind's cachegrind, which neither timer noise nor other load
# moves: the machine is saved at the workload's start line (by the first
# runner), then each runner runs from that state to the workload's end line
# under cachegrind, side by side, and its host instructions, first-level
# cache misses and the guest's cycles are printed. Two builds compared on
# the same guest work show what a change saves where timings cannot.
# tools/count-window.sh RUNNER [RUNNER...]
#   ZAN_LINUX_USERLAND_DIR  the userland image's folder (default
#                           build/linux-userland; made as bench-boot.sh makes it)
# The runs start with a cold code cache and include the state's load, so
# their counts are not those of the window inside one boot; compare them
# with each other only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: tools/count-window.sh RUNNER [RUNNER...]" >&2; exit 2; }
for runner in "$@"; do
    [ -x "$runner" ] || { echo "count-window: no runner $runner" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "count-window: valgrind is needed" >&2; exit 1; }
dir=${ZAN_LINUX_USERLAND_DIR:-$root/build/linux-userland}
if ! ZAN_LINUX_KERNEL=linux-image-amd64 ZAN_LINUX_WORKLOAD=${ZAN_USERLAND_SCALE:-1} \
    "$root/tests/linux/make-iso.sh" "$dir" >/dev/null 2>&1; then
    echo "count-window: the userland image could not be made in $dir (tests/linux/make-iso.sh)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
machine=(--set CPUCore=7730h --media cdd0="$dir/linux.iso" --seconds 1800)
if ! "$1" "${machine[@]}" --until-com1 ZAN-USERLAND-START --save-state "$work/start.state" >"$work/save.txt" 2>&1 ||
    ! grep -a -q ZAN-USERLAND-START "$work/save.txt"; then
    echo "count-window: the workload's start line did not come (last lines):" >&2
    tail -n 5 "$work/save.txt" >&2
    exit 1
fi
n=0
for runner in "$@"; do
    n=$((n + 1))
    valgrind --tool=cachegrind --cache-sim=yes --smc-check=all --cachegrind-out-file=/dev/null \
        "$runner" "${machine[@]}" --load-state "$work/start.state" --until-com1 ZAN-USERLAND-END \
        >"$work/run$n.txt" 2>&1 &
done
wait
n=0
status=0
printf '%-14s %-14s %-12s %-14s %-12s %s\n' "instructions" "I1 misses" "D refs" "D1 misses" "cycles" "runner"
for runner in "$@"; do
    n=$((n + 1))
    log=$work/run$n.txt
    count() { sed -n "s/^==[0-9]*== $1: *\([0-9,]*\).*/\1/p" "$log" | tr -d , | head -n 1; }
    cycles=$(sed -n 's/^cycles=\([0-9]*\) .*/\1/p' "$log" | tail -n 1)
    if ! grep -a -q ZAN-USERLAND-END "$log" || [ -z "$(count 'I   refs')" ]; then
        echo "count-window: $runner did not reach the workload's end line (last lines):" >&2
        tail -n 5 "$log" >&2
        status=1
        continue
    fi
    printf '%-14s %-14s %-12s %-14s %-12s %s\n' "$(count 'I   refs')" "$(count 'I1  misses')" \
        "$(count 'D   refs')" "$(count 'D1  misses')" "$cycles" "$runner"
done
exit $status
