#!/usr/bin/env bash
# Counts what stalls the host on the same guest work in this machine and in
# Debian's qemu-system-x86_64 (TCG): valgrind's cachegrind with its cache
# and branch simulations, per guest instruction, for each real program of
# make-iso.sh's ZAN_LINUX_REAL image (tests/linux/real-run.sh).
#   tools/count-stalls.sh [--no-qemu] [RUNNER]
# For each program two images differ only in its runs between its two lines
# (one run and two). Each machine is stopped at the start line while its
# guest sleeps there, its state is saved, and the two states are run under
# cachegrind to the end line; the difference of the two counts is one warm
# run of the program, with the boot, the state's load and the code caches'
# cold start cancelled. The guest instructions of that run are counted
# natively: the same program, libraries and input on the host under
# valgrind (user-mode instructions only: the guest kernel's work is in the
# machines' counts but not in this divisor, on both rows alike). The
# runner's closing cycles are no instruction count: a HLT passes the rest of
# its slice as idle cycles, and the guest kernel's instructions are in them;
# the table prints them beside the native count.
#   RUNNER              default build/runner/zan_run_machine (tools/run-machine.sh builds it)
#   ZAN_COUNT_PROGRAMS  default "busybox perl sort" (of perl sqlite xz sort
#                       bash bzip2 busybox)
#   ZAN_COUNT_SCALE     the programs' size in percent (default 5)
#   ZAN_COUNT_DIR       the images' folder (default build/count-stalls)
#   ZAN_COUNT_JOBS      valgrind runs at once (default 4)
#   ZAN_COUNT_FROM      "boot" runs this machine from its boot under
#                       cachegrind instead of from the saved state (slower;
#                       the boot cancels as well)
#   ZAN_COUNT_KEEP      a folder the runs' logs are copied to
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qemu=1
if [[ ${1:-} == --no-qemu ]]; then
    qemu=0
    shift
fi
runner=${1:-}
if [[ -z $runner ]]; then
    "$root/tools/run-machine.sh" --cycles 0 >/dev/null 2>&1 || true
    runner=${ZAN_BUILD:-$root/build/runner}/zan_run_machine
fi
[[ -x $runner ]] || { echo "count-stalls: no runner $runner" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "count-stalls: valgrind is needed" >&2; exit 2; }
((qemu)) && ! command -v qemu-system-x86_64 >/dev/null && { echo "count-stalls: no qemu-system-x86_64 (--no-qemu leaves it out)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "count-stalls: python3 is needed (qemu's monitor)" >&2; exit 2; }
programs=${ZAN_COUNT_PROGRAMS:-busybox perl sort}
scale=${ZAN_COUNT_SCALE:-5}
dir=${ZAN_COUNT_DIR:-$root/build/count-stalls}
jobs=${ZAN_COUNT_JOBS:-4}
from=${ZAN_COUNT_FROM:-state}
mkdir -p "$dir/debs"
work=$(mktemp -d)
keep() { [[ -n ${ZAN_COUNT_KEEP:-} ]] && mkdir -p "$ZAN_COUNT_KEEP" && cp "$work"/*.txt "$ZAN_COUNT_KEEP"/ 2>/dev/null; return 0; }
trap 'kill $(jobs -p) 2>/dev/null || true; keep; rm -rf "$work"' EXIT
cg=(valgrind --tool=cachegrind --cache-sim=yes --branch-sim=yes --cachegrind-out-file=/dev/null)
# This machine's code buffer is a memory file, whose rewrites valgrind sees
# only with --smc-check=all (it runs stale translations otherwise); qemu's
# is anonymous memory, which the default checks.
cg_zan=("${cg[@]}" --smc-check=all)

# Waits while `jobs` runs are going.
throttle() { while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done; }

# ---- the images ----------------------------------------------------------------
# The first one alone fetches the packages the others share.
image() {
    ZAN_LINUX_KERNEL=linux-image-amd64 ZAN_LINUX_DEBS=$dir/debs ZAN_LINUX_REAL=$scale \
        ZAN_LINUX_REAL_PROGRAMS=$1 ZAN_LINUX_REAL_REPEAT=$2 ZAN_LINUX_REAL_PAUSE=3 \
        "$root/tests/linux/make-iso.sh" "$dir/$1-$2" >"$work/iso-$1-$2.txt" 2>&1
}
first=1
for p in $programs; do
    for r in 1 2; do
        if ((first)); then
            image "$p" "$r" || true
            first=0
            continue
        fi
        throttle
        image "$p" "$r" &
    done
done
wait
for p in $programs; do
    for r in 1 2; do
        [[ -f $dir/$p-$r/linux.iso ]] || { echo "count-stalls: no image for $p:" >&2; tail -n 3 "$work/iso-$p-$r.txt" >&2; exit 1; }
    done
done

# ---- the guest instructions, natively ------------------------------------------
tree=$work/tree
mkdir -p "$tree" "$work/native"
for deb in "$dir"/debs/*.deb; do
    case ${deb##*/} in linux-image-* | isolinux_* | syslinux-*) continue ;; esac
    dpkg-deb -x "$deb" "$tree"
done
ld="$tree/lib64/ld-linux-x86-64.so.2 --library-path $tree/lib/x86_64-linux-gnu:$tree/usr/lib/x86_64-linux-gnu"
bin() { [[ -e $tree/usr/bin/$1 ]] && echo "$tree/usr/bin/$1" || echo "$tree/bin/$1"; }
# Sums a count over the logs (a forking program leaves one log a process).
sum_count() {
    local what=$1
    shift
    cat "$@" | sed -n "s/^==[0-9]*== $what: *\([0-9,]*\).*/\1/p" | tr -d , | awk '{ s += $1 } END { printf "%.0f", s }'
}
declare -A guest=()
for p in $programs; do
    mkdir -p "$work/native/$p" "$work/tmp-$p"
    REAL_SCALE=$scale REAL_PROGRAMS=$p REAL_DIR=$root/tests/linux REAL_TMP=$work/tmp-$p \
        REAL_PERL="$ld $(bin perl)" REAL_SQLITE="$ld $(bin sqlite3)" REAL_XZ="$ld $(bin xz)" \
        REAL_SORT="$ld $(bin sort)" REAL_BASH="$ld $(bin bash)" REAL_BZIP2="$ld $(bin bzip2)" \
        REAL_BUSYBOX=$tree/bin/busybox \
        REAL_WRAP="valgrind --tool=cachegrind --cache-sim=no --branch-sim=no --cachegrind-out-file=/dev/null --log-file=$work/native/$p/%p.txt" \
        sh "$root/tests/linux/real-run.sh" >"$work/native-$p.txt"
    guest[$p]=$(sum_count "I   refs" "$work/native/$p"/*.txt)
    echo "count-stalls: $p natively: ${guest[$p]} instructions, $(grep END "$work/native-$p.txt")" >&2
done

# ---- the machines' states at the start lines ------------------------------------------
qemu_cmd() { echo qemu-system-x86_64 -accel tcg -m 512 -display none -no-reboot -nic none -boot d -cdrom "$1"; }
for p in $programs; do
    for r in 1 2; do
        if [[ $from == state ]]; then
            throttle
            "$runner" --set CPUCore=7730h --media cdd0="$dir/$p-$r/linux.iso" --seconds 1800 \
                --until-com1 "ZAN-REAL $p START" --save-state "$work/zan-$p-$r.state" >"$work/save-$p-$r.txt" 2>&1 &
        fi
        if ((qemu)); then
            throttle
            # Migrated to a file while the guest sleeps after the line.
            (
                com1=$work/qsave-$p-$r.com1 sock=$work/qmon-$p-$r
                $(qemu_cmd "$dir/$p-$r/linux.iso") -serial file:"$com1" -monitor unix:"$sock",server,nowait &
                q=$!
                for ((t = 0; t < 6000; t++)); do
                    grep -a -q "ZAN-REAL $p START" "$com1" 2>/dev/null && break
                    sleep 0.05
                done
                python3 - "$sock" "$work/qemu-$p-$r.state" <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
def ask(c):
    s.sendall((c + "\n").encode())
    time.sleep(0.3)
    return s.recv(1 << 20).decode(errors="replace")
ask('migrate "exec:cat > %s"' % sys.argv[2])
for _ in range(200):
    if "Migration status: completed" in ask("info migrate"):
        break
    time.sleep(0.2)
ask("quit")
PY
                wait $q || true
            ) >"$work/qsave-$p-$r.txt" 2>&1 &
        fi
    done
done
wait
for p in $programs; do
    for r in 1 2; do
        [[ $from != state ]] || grep -a -q "ZAN-REAL $p START" "$work/save-$p-$r.txt" ||
            { echo "count-stalls: this machine did not reach $p's start line" >&2; tail -n 3 "$work/save-$p-$r.txt" >&2; exit 1; }
        ((qemu)) && [[ -s $work/qemu-$p-$r.state ]] ||
            { ((qemu)) && echo "count-stalls: qemu's state at $p's start line was not saved" >&2 && exit 1; }
    done
done

# ---- the windows under cachegrind ----------------------------------------------------
for p in $programs; do
    for r in 1 2; do
        throttle
        load=()
        [[ $from == state ]] && load=(--load-state "$work/zan-$p-$r.state")
        "${cg_zan[@]}" "$runner" --set CPUCore=7730h --media cdd0="$dir/$p-$r/linux.iso" --seconds 1800 \
            "${load[@]}" --until-com1 "ZAN-REAL $p END" >"$work/zan-$p-$r.txt" 2>&1 &
        if ((qemu)); then
            throttle
            # Ended (SIGTERM, so that cachegrind prints its counts) at the end line.
            (
                com1=$work/qcount-$p-$r.com1
                "${cg[@]}" $(qemu_cmd "$dir/$p-$r/linux.iso") -serial file:"$com1" -monitor none \
                    -incoming "exec:cat $work/qemu-$p-$r.state" &
                q=$!
                while kill -0 $q 2>/dev/null; do
                    if grep -a -q "ZAN-REAL $p END" "$com1" 2>/dev/null; then
                        kill -TERM $q
                        break
                    fi
                    sleep 0.05
                done
                wait $q || true
            ) >"$work/qemu-$p-$r.txt" 2>&1 &
        fi
    done
done
wait

# ---- the table --------------------------------------------------------------------------
# Prints the counts of one log: instructions, I1 misses, D1 misses, then
# conditional and indirect mispredictions (from "Mispredicts: T (C cond +
# I ind)").
counts() {
    local log=$1
    awk '/== I   refs:/ { gsub(/,/, "", $4); i = $4 }
         /== I1  misses:/ { gsub(/,/, "", $4); i1 = $4 }
         /== D1  misses:/ { gsub(/,/, "", $4); d1 = $4 }
         /== Mispredicts:/ { gsub(/[,(]/, ""); bc = $4; bi = $7 }
         END { printf "%.0f %.0f %.0f %.0f %.0f\n", i, i1, d1, bc, bi }' "$log"
}
status=0
printf '%-8s %-10s %14s %10s %10s %10s %10s %10s\n' program machine "guest instr" "host/g" "I1 miss/g" "cond mp/g" "ind mp/g" "D1 miss/g"
for p in $programs; do
    for m in zan qemu; do
        [[ $m == qemu ]] && ((!qemu)) && continue
        end=ZAN-REAL\ $p\ END
        a=$work/$m-$p-1.txt b=$work/$m-$p-2.txt
        if [[ $m == qemu ]]; then
            grep -a -q "$end" "$work/qcount-$p-1.com1" && grep -a -q "$end" "$work/qcount-$p-2.com1" || a=
        else
            grep -a -q "$end" "$a" && grep -a -q "$end" "$b" || a=
        fi
        if [[ -z $a ]] || ! grep -q "I   refs" "$work/$m-$p-1.txt" "$work/$m-$p-2.txt"; then
            echo "count-stalls: $m did not reach $p's end line under cachegrind" >&2
            [[ $m == zan && $(cat "$work/$m-$p-"[12].txt | grep -a -c "Started emulation") -gt 2 ]] &&
                echo "count-stalls: (its guest reset; ZAN_COUNT_FROM=boot runs it from the boot)" >&2
            tail -n 3 "$work/$m-$p-2.txt" >&2
            status=1
            continue
        fi
        read -r -a one <<<"$(counts "$a")"
        read -r -a two <<<"$(counts "$b")"
        name=ZAN/AT
        [[ $m == qemu ]] && name=qemu-tcg
        awk -v p="$p" -v m="$name" -v g="${guest[$p]}" -v a="${one[*]}" -v b="${two[*]}" 'BEGIN {
            split(a, x, " "); split(b, y, " ")
            printf "%-8s %-10s %14.0f", p, m, g
            for (k = 1; k <= 5; k++) d[k] = (y[k] - x[k]) / g
            printf " %10.2f %10.3f %10.3f %10.4f %10.3f\n", d[1], d[2], d[4], d[5], d[3]
        }'
    done
    c1=$(sed -n 's/^cycles=\([0-9]*\) .*/\1/p' "$work/zan-$p-1.txt" | tail -n 1)
    c2=$(sed -n 's/^cycles=\([0-9]*\) .*/\1/p' "$work/zan-$p-2.txt" | tail -n 1)
    [[ -n $c1 && -n $c2 ]] && echo "         (ZAN/AT's cycles over the run: $((c2 - c1)); natively $p ran ${guest[$p]} user instructions)"
done
exit $status
