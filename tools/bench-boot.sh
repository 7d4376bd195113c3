#!/usr/bin/env bash
# Boots the default PC/AT machine unpaced and prints what each boot took:
# tools/bench-boot.sh [--peers] [RUNS]
# Rows, each RUNS times:
#   SeaBIOS     Debian's SeaBIOS to "No bootable device": emulated seconds
#               per host second beside millions of cycles per host second
#   loop        the whole-machine loop (tests/firmware/machine_loop.asm: a
#               floppy boot sector running 2 G instructions of a real-mode
#               loop with the firmware's timer on): host MIPS from the
#               times its start and end lines come out of COM1
#   cloud       the Linux CD of tests/linux/make-iso.sh (Debian's cloud
#               kernel) to its init's marker line on COM1: host and emulated
#               seconds, Mcycles/s and the boot's page walks, TLB flushes
#               and CR3 loads
#   standard    the same with Debian's standard kernel (linux-image-amd64)
#   686         the same with Debian's 32-bit 686 kernel and busybox
#               (linux-image-686:i386, busybox-static:i386; the peer is
#               qemu-system-i386)
#   userland    after the standard kernel's boot, a fixed CPU-bound 64-bit
#               userland workload of its init (a busybox shell loop, then
#               sha256sum, gzip and gunzip over a few MB: make-iso.sh's
#               ZAN_LINUX_WORKLOAD): host seconds from the line before it
#               to the line after it on COM1, and the checksums that line
#               gives (the same on every machine)
#   real        after the standard kernel's boot, real programs from Debian's
#               packages (make-iso.sh's ZAN_LINUX_REAL: perl, sqlite3, xz,
#               sort, bash, bzip2, a busybox sh loop), one row each: host
#               seconds from its start line to its end line on COM1, and the
#               md5 of its output that the end line gives. The kernel turns
#               its page-table isolation on for this machine's Intel-class
#               CPU and off for qemu's default CPU (an AMD one), which makes
#               every system call and interrupt cost two CR3 loads more in
#               this machine's guest: with the peers, qemu runs the same
#               programs a second time from an image whose kernel line adds
#               pti=on (in ZAN_LINUX_REAL_DIR-pti), so that one ratio is of
#               the same guest work
# --peers runs the loop, the CDs and the userland workloads on Debian's
# qemu-system-x86 (TCG) and the loop and the CDs on bochs too, in the same
# runs, interleaved with this machine's, each timed from its start to the
# marker line (the userland from line to line), and prints the medians and the ratios
# of the host times (as root it installs the peers with apt-get when they
# are missing); then `tools/bench-cpu.sh peer` gives the CPU-alone figures
# of the same loop beside them.
#   ZAN_LINUX_DIR      the cloud image's folder (default build/linux)
#   ZAN_LINUX_STD_DIR  the standard image's folder (default build/linux-std)
#   ZAN_LINUX_686_DIR  the 686 image's folder (default build/linux-686)
#   ZAN_LINUX_USERLAND_DIR  the userland image's folder (default
#                      build/linux-userland)
#   ZAN_USERLAND_SCALE the workload's size (default 1: about 4 MB and
#                      20000 loop passes)
#   ZAN_LINUX_REAL_DIR the real programs' image folder (default
#                      build/linux-real)
#   ZAN_REAL_SCALE     the real programs' size in percent (default 100:
#                      a few minutes here)
#   ZAN_BENCH_ROWS     the rows to run (default "seabios loop cloud
#                      standard 686 userland real")
#   ZAN_LOOP_COUNT     the loop's iterations (default 250000000, 8
#                      instructions each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
peers=0
if [[ ${1:-} == --peers ]]; then
    peers=1
    shift
fi
runs=${1:-3}
rows=${ZAN_BENCH_ROWS:-seabios loop cloud standard 686 userland real}
loop_count=${ZAN_LOOP_COUNT:-250000000}
if [[ ! -f /usr/share/seabios/bios.bin ]]; then
    echo "bench-boot: needs Debian's seabios package (tools/setup.sh installs it)" >&2
    exit 2
fi
has_row() { [[ " $rows " == *" $1 "* ]]; }

work=$(mktemp -d)
pid=
cleanup() {
    [[ -n $pid ]] && kill -- -"$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# ---- SeaBIOS alone -----------------------------------------------------------

if has_row seabios; then
    for ((i = 1; i <= runs; i++)); do
        if ! out=$("$root/tools/run-machine.sh" --until-bios "No bootable device" --seconds 30); then
            echo "bench-boot: the boot did not reach \"No bootable device\"" >&2
            echo "$out" | tail -n 5 >&2
            exit 1
        fi
        # cycles=N emulated=Es host=Hs Mcycles/s=M
        echo "$out" | tail -n 1 | awk -v run="$i" '{
            for (f = 1; f <= NF; f++) { split($f, kv, "="); v[kv[1]] = kv[2] }
            e = v["emulated"] + 0; h = v["host"] + 0
            printf "run %d: SeaBIOS to \"No bootable device\": %.3f emulated s in %.3f host s, %.2f emulated s per host s, %s Mcycles/s\n",
                   run, e, h, (h > 0 ? e / h : 0), v["Mcycles/s"]
        }'
    done
fi

# ---- peers -------------------------------------------------------------------

# Installed when missing (as root); a peer that cannot be had is left out.
use_qemu=0 use_bochs=0
if ((peers)); then
    need=()
    command -v qemu-system-x86_64 >/dev/null && command -v qemu-system-i386 >/dev/null || need+=(qemu-system-x86)
    # bochs needs a display library even headless: SDL's dummy driver.
    command -v bochs >/dev/null && [[ -f /usr/share/bochs/BIOS-bochs-latest ]] &&
        [[ -f /usr/share/vgabios/vgabios.bin ]] && ls /usr/lib/x86_64-linux-gnu/bochs/plugins/libbx_sdl2* \
        >/dev/null 2>&1 || need+=(bochs bochs-sdl bochsbios vgabios)
    # tools/bench-cpu.sh peer runs bochs under xvfb-run.
    command -v xvfb-run >/dev/null || need+=(xvfb xauth)
    if ((${#need[@]})) && [[ $(id -u) -eq 0 ]]; then
        echo "bench-boot: installing ${need[*]}" >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >&2 ||
            echo "bench-boot: the peers could not all be installed" >&2
    fi
    if command -v qemu-system-x86_64 >/dev/null; then use_qemu=1; else echo "bench-boot: no qemu-system-x86" >&2; fi
    if command -v bochs >/dev/null && ls /usr/lib/x86_64-linux-gnu/bochs/plugins/libbx_sdl2* >/dev/null 2>&1; then
        use_bochs=1
    else
        echo "bench-boot: no bochs with its SDL display" >&2
    fi
fi

# Bochs's counterpart of the default machine: 512 MB, a 64-bit processor,
# the medium (the CD on the first IDE channel or the floppy), COM1 to a
# file, its emulated time running at 100 million instructions per second.
#   bochsrc FILE MEDIUM-LINES...
bochsrc() {
    local file=$1
    shift
    {
        cat <<EOF
megs: 512
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
cpu: model=corei7_sandy_bridge_2600k, ips=100000000
com1: enabled=1, mode=file, dev=$work/bochs-com1.txt
display_library: sdl2
log: $work/bochs.log
panic: action=fatal
error: action=ignore
info: action=ignore
debug: action=ignore
EOF
        printf '%s\n' "$@"
    } >"$file"
}

now() { date +%s.%N; }
# Starts a command in its own process group with its output in LOG, waits
# until FILE holds each text of the array `markers` in turn (or the command
# ends, or 600 s pass), and prints the host seconds from the start to each;
# a peer is then ended, this machine's runner ends itself at the last one.
#   time_to_marker LOG FILE OWN COMMAND...
time_to_marker() {
    local log=$1 file=$2 own=$3 start t k=0 times=()
    shift 3
    rm -f "$file"
    start=$(now)
    setsid "$@" >"$log" 2>&1 </dev/null &
    pid=$!
    for ((t = 0; t < 60000; t++)); do
        while ((k < ${#markers[@]})) && [[ -f $file ]] && grep -q -F "${markers[k]}" "$file"; do
            times+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')")
            k=$((k + 1))
        done
        if ((k == ${#markers[@]})); then
            echo "${times[*]}"
            if ((own)); then wait "$pid" || true; else kill -- -"$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; fi
            pid=
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
    done
    kill -- -"$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    return 1
}

# qemu-system-x86_64 booting the CD ISO, timed as time_to_marker times it
# (its output in $work/qemu.txt).
qemu_cd() {
    time_to_marker "$work/qemu.txt" "$work/qemu.txt" 0 qemu-system-x86_64 -accel tcg -m 512 \
        -nographic -serial stdio -monitor none -no-reboot -nic none -boot d -cdrom "$1"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# The medians of this machine's and each peer's figures and the ratios:
#   summary WHAT UNIT ZAN-FIGURES; the peers' figures are in the arrays
#   qemu_v, bochs_v and qemupti_v (the real row's qemu with pti=on).
summary() {
    local what=$1 unit=$2 z p name peer
    shift 2
    (($#)) || return 0
    z=$(median "$@")
    echo "$what, median: ZAN/AT $z $unit"
    for peer in qemu-tcg:qemu_v bochs:bochs_v qemu-tcg-pti=on:qemupti_v; do
        name=${peer%%:*}
        [[ -v ${peer#*:} ]] || continue
        local -n values=${peer#*:}
        ((${#values[@]})) || { unset -n values; continue; }
        p=$(median "${values[@]}")
        awk -v name="$name" -v p="$p" -v z="$z" -v unit="$unit" \
            'BEGIN { printf "  %s: %.3f %s, ZAN/AT / %s = %.2f\n", name, p, unit, name, (p > 0 ? z / p : 0) }'
        unset -n values
    done
}

# The runner is built before the first timing (a run of no cycles ends at
# its limit, exit 1).
"$root/tools/run-machine.sh" --cycles 0 >/dev/null || true
runner=${ZAN_BUILD:-$root/build/runner}/zan_run_machine
if [[ ! -x $runner ]]; then
    echo "bench-boot: no runner at $runner" >&2
    exit 2
fi

# ---- the whole-machine loop ----------------------------------------------------

if has_row loop; then
    if ! command -v nasm >/dev/null; then
        echo "bench-boot: loop row skipped: nasm is not installed" >&2
    else
        nasm -f bin -o "$work/loop.bin" "$root/tests/firmware/machine_loop.asm"
        # A 1.44 MB floppy of the sector with the count at 0x7DF0.
        python3 - "$work/loop.bin" "$work/loop.img" "$loop_count" <<'PY'
import struct, sys
sector = bytearray(open(sys.argv[1], 'rb').read()[:512])
sector[0x1F0:0x1F4] = struct.pack('<I', int(sys.argv[3]))
open(sys.argv[2], 'wb').write(bytes(sector) + bytes(1474560 - 512))
PY
        instructions=$((loop_count * 8))
        markers=(ZAN-LOOP-START ZAN-LOOP-END)
        bochsrc "$work/bochsrc-loop" "floppya: 1_44=$work/loop.img, status=inserted" "boot: floppy"
        # MIPS from the two lines' times.
        mips() { awk -v n="$instructions" -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > a ? n / (b - a) / 1e6 : 0) }'; }
        declare -a zan_v=() qemu_v=() bochs_v=()
        for ((i = 1; i <= runs; i++)); do
            if ! t=$(time_to_marker "$work/zan.txt" "$work/zan.txt" 1 \
                "$runner" --media fdd0="$work/loop.img" --until-com1 ZAN-LOOP-END --seconds 3600); then
                echo "bench-boot: the loop did not reach its end line" >&2
                tail -n 5 "$work/zan.txt" >&2
                exit 1
            fi
            read -r a b <<<"$t"
            zan_v+=("$(mips "$a" "$b")")
            grep -a -m 1 -o "loop: .*" "$work/zan.txt" | sed "s/^/run $i: ZAN\/AT: /"
            echo "run $i: ZAN/AT: loop of $instructions instructions: ${zan_v[-1]} MIPS (start line at $a s, end at $b s)"
            if ((use_qemu)); then
                # The loop's "Shutdown" write ends qemu through isa-debug-exit.
                if t=$(time_to_marker "$work/qemu.txt" "$work/qemu-com1.txt" 0 qemu-system-i386 -accel tcg -m 32 \
                    -display none -monitor none -serial file:"$work/qemu-com1.txt" -parallel none -fda "$work/loop.img" \
                    -boot a -device isa-debug-exit,iobase=0x8900,iosize=1); then
                    read -r a b <<<"$t"
                    qemu_v+=("$(mips "$a" "$b")")
                    echo "run $i: qemu-system-i386 (TCG): ${qemu_v[-1]} MIPS (start line at $a s, end at $b s)"
                else
                    echo "run $i: qemu-system-i386 did not reach the loop's end line" >&2
                fi
            fi
            if ((use_bochs)); then
                # Debian's bochs starts in its debugger: "c" continues.
                if t=$(time_to_marker "$work/bochs.txt" "$work/bochs-com1.txt" 0 env SDL_VIDEODRIVER=dummy \
                    bash -c 'printf "c\n" | exec bochs -q -f "$1"' bochs "$work/bochsrc-loop"); then
                    read -r a b <<<"$t"
                    bochs_v+=("$(mips "$a" "$b")")
                    echo "run $i: bochs: ${bochs_v[-1]} MIPS (start line at $a s, end at $b s)"
                else
                    echo "run $i: bochs did not reach the loop's end line" >&2
                fi
            fi
        done
        if ((peers)); then
            summary "Whole-machine loop, host MIPS" MIPS "${zan_v[@]}"
            echo "(the ratio: ZAN/AT's MIPS over the peer's; above 1 is faster)"
        fi
    fi
fi

# ---- Linux from a CD image -----------------------------------------------------

# linux_row NAME DIR KERNEL-PACKAGE [QEMU]
linux_row() {
    local name=$1 dir=$2 package=$3 qemu=${4:-qemu-system-x86_64} iso marker t
    if ! ZAN_LINUX_KERNEL=$package "$root/tests/linux/make-iso.sh" "$dir" 2>"$work/make-iso.txt"; then
        echo "bench-boot: $name row skipped: $(tail -n 1 "$work/make-iso.txt")" >&2
        return 0
    fi
    iso=$dir/linux.iso
    marker=$(cat "$dir/marker")
    markers=("$marker")
    bochsrc "$work/bochsrc-cd" "ata0-master: type=cdrom, path=$iso, status=inserted" "boot: cdrom"
    declare -a zan_v=() qemu_v=() bochs_v=()
    for ((i = 1; i <= runs; i++)); do
        if ! t=$(time_to_marker "$work/zan.txt" "$work/zan.txt" 1 \
            "$runner" --set CPUCore=7730h --media cdd0="$iso" --until-com1 "$marker" --seconds 900 --paging-counts); then
            echo "bench-boot: the $name kernel's boot did not reach its marker" >&2
            tail -n 5 "$work/zan.txt" >&2
            exit 1
        fi
        zan_v+=("$t")
        # cycles=N emulated=Es host=Hs ...: Mcycles/s from the cycles and the host time.
        tail -n 1 "$work/zan.txt" | awk -v run="$i" -v wall="$t" -v name="$name" '{
            for (f = 1; f <= NF; f++) { split($f, kv, "="); v[kv[1]] = kv[2] }
            c = v["cycles"] + 0; e = v["emulated"] + 0; h = v["host"] + 0
            printf "run %d: Linux CD (%s kernel) to its init: %.3f emulated s in %.3f host s (%.3f s from the start), %.1f Mcycles/s, %s page walks, %s TLB flushes, %s CR3 loads\n",
                   run, name, e, h, wall, (h > 0 ? c / h / 1e6 : 0), v["walks"], v["tlb-flushes"], v["cr3-loads"]
        }'
        if ((use_qemu)); then
            # From the CD first and without a network card (its boot ROM),
            # as this machine boots.
            if t=$(time_to_marker "$work/qemu.txt" "$work/qemu.txt" 0 "$qemu" -accel tcg -m 512 \
                -nographic -serial stdio -monitor none -no-reboot -nic none -boot d -cdrom "$iso"); then
                qemu_v+=("$t")
                echo "run $i: $qemu (TCG): Linux CD ($name kernel) to its init: $t host s"
            else
                echo "run $i: $qemu did not reach the marker" >&2
            fi
        fi
        if ((use_bochs)); then
            if t=$(time_to_marker "$work/bochs.txt" "$work/bochs-com1.txt" 0 env SDL_VIDEODRIVER=dummy \
                bash -c 'printf "c\n" | exec bochs -q -f "$1"' bochs "$work/bochsrc-cd"); then
                bochs_v+=("$t")
                echo "run $i: bochs: Linux CD ($name kernel) to its init: $t host s"
            else
                echo "run $i: bochs did not reach the marker" >&2
            fi
        fi
    done
    if ((peers)); then
        summary "Linux CD ($name kernel) to its init, host seconds from the start" s "${zan_v[@]}"
        echo "(the ratio: ZAN/AT's time over the peer's; below 1 is faster)"
    fi
}

has_row cloud && linux_row cloud "${ZAN_LINUX_DIR:-$root/build/linux}" linux-image-cloud-amd64
has_row standard && linux_row standard "${ZAN_LINUX_STD_DIR:-$root/build/linux-std}" linux-image-amd64
has_row 686 && linux_row 686 "${ZAN_LINUX_686_DIR:-$root/build/linux-686}" linux-image-686:i386 qemu-system-i386

# ---- the 64-bit userland after the standard kernel's boot --------------------------

# The seconds between the workload's two lines, from time_to_marker's
# times of the start line and the end line.
window() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
userland_row() {
    local dir=$1 iso marker t a b
    if ! ZAN_LINUX_KERNEL=linux-image-amd64 ZAN_LINUX_WORKLOAD=${ZAN_USERLAND_SCALE:-1} \
        "$root/tests/linux/make-iso.sh" "$dir" 2>"$work/make-iso.txt"; then
        echo "bench-boot: userland row skipped: $(tail -n 1 "$work/make-iso.txt")" >&2
        return 0
    fi
    iso=$dir/linux.iso
    marker=$(cat "$dir/marker")
    markers=(ZAN-USERLAND-START ZAN-USERLAND-END "$marker")
    declare -a zan_v=() qemu_v=() bochs_v=()
    for ((i = 1; i <= runs; i++)); do
        if ! t=$(time_to_marker "$work/zan.txt" "$work/zan.txt" 1 \
            "$runner" --set CPUCore=7730h --media cdd0="$iso" --until-com1 "$marker" --seconds 1800 --paging-counts); then
            echo "bench-boot: the userland workload did not reach its end line" >&2
            tail -n 5 "$work/zan.txt" >&2
            exit 1
        fi
        read -r a b _ <<<"$t"
        zan_v+=("$(window "$a" "$b")")
        echo "run $i: ZAN/AT: 64-bit userland workload: ${zan_v[-1]} host s (start line at $a s, end at $b s)"
        grep -a -m 1 -o "ZAN-USERLAND-END.*" "$work/zan.txt" | sed "s/^/run $i: ZAN\/AT: /"
        if ((use_qemu)); then
            if t=$(qemu_cd "$iso"); then
                read -r a b _ <<<"$t"
                qemu_v+=("$(window "$a" "$b")")
                echo "run $i: qemu-system-x86_64 (TCG): 64-bit userland workload: ${qemu_v[-1]} host s (start line at $a s, end at $b s)"
                grep -a -m 1 -o "ZAN-USERLAND-END.*" "$work/qemu.txt" | sed "s/^/run $i: qemu-system-x86_64: /"
            else
                echo "run $i: qemu-system-x86_64 did not reach the workload's end line" >&2
            fi
        fi
    done
    if ((peers)); then
        summary "64-bit userland workload after the standard kernel's boot, host seconds line to line" s "${zan_v[@]}"
        echo "(the ratio: ZAN/AT's time over the peer's; below 1 is faster)"
    fi
}

has_row userland && userland_row "${ZAN_LINUX_USERLAND_DIR:-$root/build/linux-userland}"

# ---- real programs after the standard kernel's boot ------------------------------

real_programs="perl sqlite xz sort bash bzip2 busybox"
# Prints the end lines of the real programs in LOG, one a line, after PREFIX.
# Appends each program's window, from the start and end times TIMES that
# time_to_marker printed, to the arrays PREFIX_<program> and prints it:
#   real_windows PREFIX LABEL TIMES
real_windows() {
    local times k=0 name
    read -r -a times <<<"$3"
    for name in $real_programs; do
        local -n windows=$1_$name
        windows+=("$(window "${times[k]}" "${times[k + 1]}")")
        echo "run $i: $2: real $name: ${windows[-1]} host s (start line at ${times[k]} s)"
        k=$((k + 2))
        unset -n windows
    done
}
real_ends() { grep -a -o "ZAN-REAL [a-z0-9]* END.*" "$1" | tr -d '\r' | sed "s|^|$2|"; }
real_row() {
    local dir=$1 iso marker t name k n
    local -a times
    if ! ZAN_LINUX_KERNEL=linux-image-amd64 ZAN_LINUX_REAL=${ZAN_REAL_SCALE:-100} \
        "$root/tests/linux/make-iso.sh" "$dir" 2>"$work/make-iso.txt"; then
        echo "bench-boot: real row skipped: $(tail -n 1 "$work/make-iso.txt")" >&2
        return 0
    fi
    iso=$dir/linux.iso
    marker=$(cat "$dir/marker")
    # The same image with the kernel's page-table isolation forced on, for
    # qemu's guest to do what this machine's does.
    local pti=
    if ((use_qemu)) && ZAN_LINUX_KERNEL=linux-image-amd64 ZAN_LINUX_REAL=${ZAN_REAL_SCALE:-100} \
        ZAN_LINUX_APPEND=pti=on "$root/tests/linux/make-iso.sh" "$dir-pti" 2>"$work/make-iso.txt"; then
        pti=$dir-pti/linux.iso
    fi
    markers=()
    for name in $real_programs; do markers+=("ZAN-REAL $name START" "ZAN-REAL $name END"); done
    markers+=("$marker")
    n=0
    for name in $real_programs; do
        declare -a "zan_$name=()" "qemu_$name=()" "qemupti_$name=()"
    done
    declare -a zan_v=() qemu_v=() bochs_v=() qemupti_v=()
    for ((i = 1; i <= runs; i++)); do
        if ! t=$(time_to_marker "$work/zan.txt" "$work/zan.txt" 1 \
            "$runner" --set CPUCore=7730h --media cdd0="$iso" --until-com1 "$marker" --seconds 3600 --paging-counts); then
            echo "bench-boot: the real programs did not all reach their end lines" >&2
            tail -n 5 "$work/zan.txt" >&2
            exit 1
        fi
        real_windows zan "ZAN/AT" "$t"
        real_ends "$work/zan.txt" "run $i: ZAN/AT: "
        grep -a -m 1 -o "page tables isolation: [a-z]*" "$work/zan.txt" | sed "s/^/run $i: ZAN\/AT: /" || true
        if ((use_qemu)); then
            if t=$(qemu_cd "$iso"); then
                real_windows qemu "qemu-system-x86_64 (TCG)" "$t"
                real_ends "$work/qemu.txt" "run $i: qemu-system-x86_64: "
                # Both machines did the same work when their end lines agree.
                if [[ $(real_ends "$work/zan.txt" "") != "$(real_ends "$work/qemu.txt" "")" ]]; then
                    echo "run $i: the end lines of ZAN/AT and qemu-system-x86_64 differ" >&2
                fi
            else
                echo "run $i: qemu-system-x86_64 did not reach the real programs' end lines" >&2
            fi
        fi
        if [[ -n $pti ]]; then
            if t=$(qemu_cd "$pti"); then
                real_windows qemupti "qemu-system-x86_64 (TCG), pti=on" "$t"
                grep -a -m 1 -o "page tables isolation: [a-z]*" "$work/qemu.txt" |
                    sed "s/^/run $i: qemu-system-x86_64, pti=on: /" || true
            else
                echo "run $i: qemu-system-x86_64 with pti=on did not reach the real programs' end lines" >&2
            fi
        fi
    done
    for name in $real_programs; do
        local -n zs=zan_$name qs=qemu_$name ps=qemupti_$name
        qemu_v=("${qs[@]}")
        qemupti_v=("${ps[@]}")
        summary "real $name, host seconds line to line" s "${zs[@]}"
    done
    ((peers)) && echo "(the ratio: ZAN/AT's time over the peer's; below 1 is faster)"
}

has_row real && real_row "${ZAN_LINUX_REAL_DIR:-$root/build/linux-real}"

# ---- the CPU alone ---------------------------------------------------------------

if ((peers)) && has_row loop; then
    echo "The CPU alone (tools/bench-cpu.sh peer):"
    "$root/tools/bench-cpu.sh" peer
fi
