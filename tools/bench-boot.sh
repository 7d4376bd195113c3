#!/usr/bin/env bash
# Boots the default PC/AT machine on Debian's SeaBIOS unpaced until it
# reports "No bootable device", and prints emulated seconds per host second
# beside millions of cycles per host second; then boots the Linux CD image of
# tests/linux/make-iso.sh to its init's marker line on COM1 and prints host
# seconds, emulated seconds, Mcycles/s and the page walks, TLB flushes and
# CR3 loads of the boot: tools/bench-boot.sh [--peers] [RUNS]
# --peers boots the same image on Debian's qemu-system-x86 (TCG) and bochs
# in the same runs, interleaved with this machine's, each timed from its
# start to the marker line, and prints the ratios of the host times (as
# root it installs them with apt-get when they are missing).
#   ZAN_LINUX_DIR  folder of the Linux image and its package cache
#                  (default build/linux)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
peers=0
if [[ ${1:-} == --peers ]]; then
    peers=1
    shift
fi
runs=${1:-3}
if [[ ! -f /usr/share/seabios/bios.bin ]]; then
    echo "bench-boot: needs Debian's seabios package (tools/setup.sh installs it)" >&2
    exit 2
fi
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

# ---- Linux from a CD image -------------------------------------------------

linux=${ZAN_LINUX_DIR:-$root/build/linux}
work=$(mktemp -d)
pid=
cleanup() {
    [[ -n $pid ]] && kill -- -"$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
if ! "$root/tests/linux/make-iso.sh" "$linux" 2>"$work/make-iso.txt"; then
    echo "bench-boot: Linux row skipped: $(tail -n 1 "$work/make-iso.txt")" >&2
    exit 0
fi
iso=$linux/linux.iso
marker=$(cat "$linux/marker")

# Peers: installed when missing (as root); a peer that cannot be had is left
# out. qemu boots from the CD first and without a network card (its boot
# ROM), as this machine does.
use_qemu=0 use_bochs=0
if ((peers)); then
    need=()
    command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
    # bochs needs a display library even headless: SDL's dummy driver.
    command -v bochs >/dev/null && [[ -f /usr/share/bochs/BIOS-bochs-latest ]] &&
        [[ -f /usr/share/vgabios/vgabios.bin ]] && ls /usr/lib/x86_64-linux-gnu/bochs/plugins/libbx_sdl2* \
        >/dev/null 2>&1 || need+=(bochs bochs-sdl bochsbios vgabios)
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
    # Bochs's counterpart of the default machine: 512 MB, a 64-bit
    # processor, the CD on the first IDE channel, COM1 to a file, its
    # emulated time running at 100 million instructions per second.
    cat >"$work/bochsrc" <<EOF
megs: 512
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
cpu: model=corei7_sandy_bridge_2600k, ips=100000000
ata0-master: type=cdrom, path=$iso, status=inserted
boot: cdrom
com1: enabled=1, mode=file, dev=$work/bochs-com1.txt
display_library: sdl2
log: $work/bochs.log
panic: action=fatal
error: action=ignore
info: action=ignore
debug: action=ignore
EOF
fi

now() { date +%s.%N; }
# Starts a command in its own process group with its output in LOG, waits
# until FILE holds the marker (or the command ends, or 600 s pass), and
# prints the host seconds from the start to the marker; a peer is then
# ended, this machine's runner ends itself at the marker.
time_to_marker() {
    local log=$1 file=$2 own=$3 start t
    shift 3
    rm -f "$file"
    start=$(now)
    setsid "$@" >"$log" 2>&1 </dev/null &
    pid=$!
    for ((t = 0; t < 12000; t++)); do
        if [[ -f $file ]] && grep -q -F "$marker" "$file"; then
            awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
            if ((own)); then wait "$pid" || true; else kill -- -"$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; fi
            pid=
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -- -"$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    return 1
}

# The runner is built before the first timing (a run of no cycles ends at
# its limit, exit 1).
"$root/tools/run-machine.sh" --cycles 0 >/dev/null || true
runner=${ZAN_BUILD:-$root/build/runner}/zan_run_machine
if [[ ! -x $runner ]]; then
    echo "bench-boot: no runner at $runner" >&2
    exit 2
fi
declare -a zan_t qemu_t bochs_t
for ((i = 1; i <= runs; i++)); do
    if ! t=$(time_to_marker "$work/zan.txt" "$work/zan.txt" 1 \
        "$runner" --set CPUCore=7730h --media cdd0="$iso" --until-com1 "$marker" --seconds 300 --paging-counts); then
        echo "bench-boot: the Linux boot did not reach its marker" >&2
        tail -n 5 "$work/zan.txt" >&2
        exit 1
    fi
    zan_t+=("$t")
    # cycles=N emulated=Es host=Hs ...: Mcycles/s from the cycles and the host time.
    tail -n 1 "$work/zan.txt" | awk -v run="$i" -v wall="$t" '{
        for (f = 1; f <= NF; f++) { split($f, kv, "="); v[kv[1]] = kv[2] }
        c = v["cycles"] + 0; e = v["emulated"] + 0; h = v["host"] + 0
        printf "run %d: Linux CD to its init: %.3f emulated s in %.3f host s (%.3f s from the start), %.1f Mcycles/s, %s page walks, %s TLB flushes, %s CR3 loads\n",
               run, e, h, wall, (h > 0 ? c / h / 1e6 : 0), v["walks"], v["tlb-flushes"], v["cr3-loads"]
    }'
    if ((use_qemu)); then
        if t=$(time_to_marker "$work/qemu.txt" "$work/qemu.txt" 0 qemu-system-x86_64 -accel tcg -m 512 \
            -nographic -serial stdio -monitor none -no-reboot -nic none -boot d -cdrom "$iso"); then
            qemu_t+=("$t")
            echo "run $i: qemu-system-x86_64 (TCG): Linux CD to its init: $t host s"
        else
            echo "run $i: qemu-system-x86_64 did not reach the marker" >&2
        fi
    fi
    if ((use_bochs)); then
        # Debian's bochs starts in its debugger: "c" continues.
        if t=$(time_to_marker "$work/bochs.txt" "$work/bochs-com1.txt" 0 env SDL_VIDEODRIVER=dummy \
            bash -c 'printf "c\n" | exec bochs -q -f "$1"' bochs "$work/bochsrc"); then
            bochs_t+=("$t")
            echo "run $i: bochs: Linux CD to its init: $t host s"
        else
            echo "run $i: bochs did not reach the marker" >&2
        fi
    fi
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
if ((peers)); then
    z=$(median "${zan_t[@]}")
    ratio() {
        local name=$1 p
        shift
        (($#)) || return 0
        p=$(median "$@")
        awk -v name="$name" -v p="$p" -v z="$z" \
            'BEGIN { printf "  %s: %.3f s, ZAN/AT / %s = %.2f\n", name, p, name, (p > 0 ? z / p : 0) }'
    }
    echo "Linux CD to its init, median host seconds from the start: ZAN/AT $z s"
    ratio qemu-tcg ${qemu_t[@]+"${qemu_t[@]}"}
    ratio bochs ${bochs_t[@]+"${bochs_t[@]}"}
fi
