#!/usr/bin/env bash
# Builds the CPU benchmark in release form and runs one of its subcommands:
# tools/bench-cpu.sh [0f | memory | strings | FILE.bin [--at ADDRESS] [--mode MODE]]
# Without a subcommand it runs the guest loop in real and 32-bit paged mode.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/bench"
"$root/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DZAN_BENCH=ON -DZAN_TESTS=OFF >/dev/null
exec "$dir/tests/bench/bench_cpu" "$@"
