#!/usr/bin/env bash
# Counts what each of the translator's off switches saves on the real
# programs of make-iso.sh's ZAN_LINUX_REAL image: the machine is saved at
# the first program's start line, then runs from that state to the last
# program's end line under cachegrind (cache and branch simulations), once
# with every switch on and once with each named switch off, side by side.
# The guest does the same work in every run (the closing cycles agree), so
# the counts compare directly; timings on a shared machine could not tell a
# few percent apart. The runs start with empty code caches: translation is
# in the counts, as it is in a program's first seconds.
#   tools/count-switches.sh SWITCH...   (names of ZAN_JIT_DISABLE; "a,b" for
#                                        a set off together)
#   ZAN_BUILD           the runner's build (default build/runner)
#   ZAN_REAL_SCALE      the programs' size in percent (default 2)
#   ZAN_COUNT_DIR       the image's folder (default build/count-switches)
#   ZAN_COUNT_JOBS      valgrind runs at once (default: one per 2.5 GB of
#                       free memory, at most the cores; each takes about 2 GB)
#   ZAN_COUNT_KEEP      a folder the runs' logs are copied to
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: tools/count-switches.sh SWITCH..." >&2; exit 2; }
command -v valgrind >/dev/null || { echo "count-switches: valgrind is needed" >&2; exit 1; }
"$root/tools/run-machine.sh" --cycles 0 >/dev/null 2>&1 || true
runner=${ZAN_BUILD:-$root/build/runner}/zan_run_machine
[ -x "$runner" ] || { echo "count-switches: no runner $runner" >&2; exit 1; }
dir=${ZAN_COUNT_DIR:-$root/build/count-switches}
if ! ZAN_LINUX_KERNEL=linux-image-amd64 ZAN_LINUX_REAL=${ZAN_REAL_SCALE:-2} \
    "$root/tests/linux/make-iso.sh" "$dir" >"$dir.make-iso.txt" 2>&1; then
    echo "count-switches: the image could not be made: $(tail -n 1 "$dir.make-iso.txt")" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
machine=(--set CPUCore=7730h --media cdd0="$dir/linux.iso" --seconds 1800)
first="ZAN-REAL perl START" last="ZAN-REAL busybox END"
if ! "$runner" "${machine[@]}" --until-com1 "$first" --save-state "$work/start.state" >"$work/save.txt" 2>&1 ||
    ! grep -a -q "$first" "$work/save.txt"; then
    echo "count-switches: the first program's start line did not come (last lines):" >&2
    tail -n 5 "$work/save.txt" >&2
    exit 1
fi
free=$(awk '/^MemAvailable:/ { print int($2 / 2621440) }' /proc/meminfo)
jobs=${ZAN_COUNT_JOBS:-$((free < $(nproc) ? free : $(nproc)))}
((jobs >= 1)) || jobs=1
runs=("" "$@")
for ((k = 0; k < ${#runs[@]}; k++)); do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    ZAN_JIT_DISABLE=${runs[k]} valgrind --tool=cachegrind --cache-sim=yes --branch-sim=yes --smc-check=all \
        --cachegrind-out-file=/dev/null "$runner" "${machine[@]}" --load-state "$work/start.state" \
        --until-com1 "$last" >"$work/run$k.txt" 2>&1 </dev/null &
done
wait
[ -n "${ZAN_COUNT_KEEP:-}" ] && mkdir -p "$ZAN_COUNT_KEEP" && cp "$work"/run*.txt "$ZAN_COUNT_KEEP/"
# instructions, I1 misses, D1 misses, conditional and indirect mispredictions, guest cycles
counts() {
    tr -d , <"$1" | perl -ne '
        $i = $1 if /I\s+refs:\s+(\d+)/; $i1 = $1 if /I1\s+misses:\s+(\d+)/; $d1 = $1 if /D1\s+misses:\s+(\d+)/;
        ($c, $n) = ($1, $2) if /Mispredicts:.*?\(\s*(\d+) cond\s*\+\s*(\d+) ind/; $y = $1 if /^cycles=(\d+)/;
        END { print "$i $i1 $d1 $c $n $y\n" if defined $y }'
}
read -r -a base <<<"$(counts "$work/run0.txt")"
status=0
printf '%-28s %14s %12s %11s %12s %11s  %s\n' "off" "instructions" "I1 misses" "D1 misses" "cond. mispr." \
    "ind. mispr." "guest cycles"
for ((k = 0; k < ${#runs[@]}; k++)); do
    read -r -a c <<<"$(counts "$work/run$k.txt")"
    if ! grep -a -q "$last" "$work/run$k.txt" || ((${#c[@]} < 6)); then
        echo "count-switches: the run with \"${runs[k]}\" off did not reach the last end line (last lines):" >&2
        tail -n 5 "$work/run$k.txt" >&2
        status=1
        continue
    fi
    if ((k == 0)); then
        printf '%-28s %14s %12s %11s %12s %11s  %s\n' "(none)" "${c[@]}"
    else
        awk -v name="${runs[k]}" -v c="${c[*]}" -v b="${base[*]}" 'BEGIN {
            split(c, x, " "); split(b, y, " ")
            printf "%-28s", name
            w[1] = 14; w[2] = 12; w[3] = 11; w[4] = 12; w[5] = 11
            for (f = 1; f <= 5; f++) printf " %*s", w[f], sprintf("%+.1f %%", 100 * (x[f] / y[f] - 1))
            printf "  %s\n", x[6]
        }'
    fi
done
exit $status
