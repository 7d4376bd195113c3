#!/usr/bin/env bash
# The boot-sector loop here (interpreted and translated), on Debian's bochs
# and on its qemu-system-i386 (TCG), interleaved:
# tools/bench-peer.sh BUILD-DIR ITERATIONS ROUNDS (called by tools/bench-cpu.sh peer).
# Prints per round and variant the MIPS of the loop by processor time of the
# emulator process (wall time beside it here). QEMU leaves at the loop's
# "Shutdown" write through an isa-debug-exit device on that port.
set -euo pipefail
dir=$1
iterations=$2
rounds=$3
bench="$dir/tests/bench/bench_cpu"
for tool in bochs qemu-system-i386 xvfb-run /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "[ERROR] $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A 1.44 MB floppy image of the sector with the count patched in.
image() {
  python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
sector = bytearray(open(sys.argv[1], 'rb').read()[:512])
sector[0x1F0:0x1F4] = struct.pack('<I', int(sys.argv[3]))
open(sys.argv[2], 'wb').write(bytes(sector) + bytes(1474560 - 512))
PY
}
# bochs on an image: "wall user+sys" seconds of the bochs process.
peer() {
  cat >"$work/bochsrc" <<RC
megs: 32
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
floppya: 1_44=$1, status=inserted
boot: floppy
display_library: sdl2
log: /dev/null
debug: action=ignore
info: action=ignore
error: action=ignore
panic: action=fatal
clock: sync=none
RC
  echo c >"$work/commands"
  xvfb-run -a /usr/bin/time -f "%e %U %S" -o "$work/times" bochs -q -f "$work/bochsrc" -rc "$work/commands" \
    >/dev/null 2>&1 </dev/null || true
  # The last line: a failed exit (the shutdown request) adds a line before it.
  tail -n 1 "$work/times" | awk '{ printf "%s %.3f\n", $1, $2 + $3 }'
}
# qemu on an image: "wall user+sys" seconds of the qemu process.
qemu() {
  /usr/bin/time -f "%e %U %S" -o "$work/times" qemu-system-i386 -accel tcg -m 32 -display none -monitor none \
    -serial none -parallel none -fda "$1" -boot a -device isa-debug-exit,iobase=0x8900,iosize=1 \
    >/dev/null 2>&1 </dev/null || true
  tail -n 1 "$work/times" | awk '{ printf "%s %.3f\n", $1, $2 + $3 }'
}
instructions=$((iterations * 8))
printf "boot-sector loop, %d iterations (%d loop instructions), %d rounds\n" "$iterations" "$instructions" "$rounds"
printf "%-6s %-5s %10s %10s %10s %10s %10s %9s %9s\n" variant round "interp" "jit wall" "jit cpu" "bochs cpu" \
  "qemu cpu" "interp/bochs" "jit/qemu"
for variant in real paged; do
  image "$dir/tests/bench/boot_loop_$variant.bin" "$work/$variant-n.img" "$iterations"
  image "$dir/tests/bench/boot_loop_$variant.bin" "$work/$variant-1.img" 1
  for round in $(seq 1 "$rounds"); do
    read -r _ _ interpCpu < <("$bench" --engine interp boot "$work/$variant-n.img")
    read -r _ jitWall jitCpu < <("$bench" --engine jit boot "$work/$variant-n.img")
    read -r _ bochsCpuN < <(peer "$work/$variant-n.img")
    read -r _ bochsCpu1 < <(peer "$work/$variant-1.img")
    read -r _ qemuCpuN < <(qemu "$work/$variant-n.img")
    read -r _ qemuCpu1 < <(qemu "$work/$variant-1.img")
    awk -v n="$instructions" -v v="$variant" -v r="$round" -v ic="$interpCpu" -v jw="$jitWall" -v jc="$jitCpu" \
        -v bc="$bochsCpuN" -v bc1="$bochsCpu1" -v qc="$qemuCpuN" -v qc1="$qemuCpu1" 'BEGIN {
      im = n / ic / 1e6; jwm = n / jw / 1e6; jcm = n / jc / 1e6
      bm = n / (bc - bc1) / 1e6; qm = n / (qc - qc1) / 1e6
      printf "%-6s %-5s %10.1f %10.1f %10.1f %10.1f %10.1f %9.2f %9.2f\n", v, r, im, jwm, jcm, bm, qm, im / bm, jcm / qm
    }'
  done
done
echo "(MIPS by the emulator process's processor time but \"jit wall\"; the peers' firmware start is cancelled by a"
echo " run of one iteration)"
