#!/usr/bin/env bash
# Builds the FM benchmark in release form and prints emulated seconds of
# audio per host second of the FM chip through the Adlib channel's
# conversion, for nine melodic channels and in rhythm mode:
# tools/bench-opl2.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/bench"
"$root/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DZAN_BENCH=ON -DZAN_TESTS=OFF >/dev/null
exec "$dir/tests/bench/bench_opl2" "$@"
