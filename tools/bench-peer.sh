#!/usr/bin/env bash
# The boot-sector loop here and on Debian's bochs, interleaved:
# tools/bench-peer.sh BUILD-DIR ITERATIONS ROUNDS (called by tools/bench-cpu.sh peer).
# Prints per round and variant the MIPS of the loop by wall time and by
# processor time of the emulator process.
set -euo pipefail
dir=$1
iterations=$2
rounds=$3
bench="$dir/tests/bench/bench_cpu"
for tool in bochs xvfb-run /usr/bin/time python3; do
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
instructions=$((iterations * 8))
printf "boot-sector loop, %d iterations (%d loop instructions), %d rounds\n" "$iterations" "$instructions" "$rounds"
printf "%-6s %-5s %10s %10s %12s %12s %8s %8s\n" variant round "here wall" "here cpu" "peer wall" "peer cpu" "x wall" "x cpu"
for variant in real paged; do
  image "$dir/tests/bench/boot_loop_$variant.bin" "$work/$variant-n.img" "$iterations"
  image "$dir/tests/bench/boot_loop_$variant.bin" "$work/$variant-1.img" 1
  for round in $(seq 1 "$rounds"); do
    read -r _ hereWall hereCpu < <("$bench" boot "$work/$variant-n.img")
    read -r peerWallN peerCpuN < <(peer "$work/$variant-n.img")
    read -r peerWall1 peerCpu1 < <(peer "$work/$variant-1.img")
    awk -v n="$instructions" -v v="$variant" -v r="$round" -v hw="$hereWall" -v hc="$hereCpu" \
        -v pw="$peerWallN" -v pw1="$peerWall1" -v pc="$peerCpuN" -v pc1="$peerCpu1" 'BEGIN {
      hwm = n / hw / 1e6; hcm = n / hc / 1e6; pwm = n / (pw - pw1) / 1e6; pcm = n / (pc - pc1) / 1e6
      printf "%-6s %-5s %10.1f %10.1f %12.1f %12.1f %8.2f %8.2f\n", v, r, hwm, hcm, pwm, pcm, hwm / pwm, hcm / pcm
    }'
  done
done
echo "(MIPS; x = here / peer)"
