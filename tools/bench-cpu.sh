#!/usr/bin/env bash
# Builds the CPU benchmark in release form and runs one of its subcommands:
# tools/bench-cpu.sh [0f | memory | strings | x87 | sse | jit [N] | dasm | FILE.bin [--at ADDRESS] [--mode MODE]] [--engine interp|jit]
# Without a subcommand it runs the guest loop and the boot-sector loop in real
# and 32-bit paged mode, then both in both engines side by side (so do `0f`,
# `x87` and `sse`); --engine runs the loops, the other subcommands' loops and a
# flat binary in that engine alone. `memory` ends with a row per shape of the
# write, RMW and stack forms (form against generic). `jit` prints the
# translator's fixed costs, then every loop (guest, boot-sector, the 64-bit
# memory and shift loops, 0f, sse, x87, strings, the real-mode stack-and-store loop, the
# MOVQ/FST m64 qword store loops, and two that rewrite code every iteration:
# an instruction of the loop itself, and one of a routine in the next 1 KB; N
# scales them) in each of its modes interpreted, translated in the plain code
# shape (the
# speed mechanisms off) and translated with them, alternating, best of 3.
# tools/bench-cpu.sh peer [ITERATIONS] [ROUNDS] runs the boot-sector loop
# (tests/bench/boot_loop.asm, both variants) here interpreted and translated
# and, interleaved in the same run, as the boot sector of a floppy image on
# Debian's bochs (apt-get install bochs bochsbios vgabios bochs-sdl xvfb) and
# qemu-system-i386 with TCG (apt-get install qemu-system-x86), and prints the
# figures. A peer's loop time is that of a run with ITERATIONS less that of a
# run with one iteration (its firmware start cancels out).
# tools/bench-cpu.sh dasm prints the disassembler's instructions per second
# (one thread, traces on) over the guest programs' code (the SIMD programs
# among them), random bytes and seeded 0F, VEX and 0F 10-FE instructions per
# code mode, beside objdump's rate over the same bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/bench"
"$root/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DZAN_BENCH=ON -DZAN_TESTS=OFF >/dev/null
if [ "${1:-}" = "x87" ]; then
  # Also in the build that loads and saves the guest x87 state around every
  # x87 instruction.
  "$dir/tests/bench/bench_cpu" "$@"
  per="$root/build/bench-x87-per-instruction"
  "$root/tools/build.sh" "$per" -DCMAKE_BUILD_TYPE=Release -DZAN_BENCH=ON -DZAN_TESTS=OFF \
    -DZAN_X87_PER_INSTRUCTION=ON >/dev/null
  exec "$per/tests/bench/bench_cpu" "$@"
fi
if [ "${1:-}" = "peer" ]; then
  exec "$root/tools/bench-peer.sh" "$dir" "${2:-100000000}" "${3:-3}"
fi
exec "$dir/tests/bench/bench_cpu" "$@"
