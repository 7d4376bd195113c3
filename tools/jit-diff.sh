#!/bin/bash
# Random single instructions in both engines: tools/jit-diff.sh [SEED [CASES]]
# runs the jit_diff suite of build/test (built when missing) with that seed
# and case count (its four shards draw a quarter each, from SEED to SEED+3);
# a mismatch prints the seed, the bytes and the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZAN_BUILD_DIR:-$root/build/test}"
seed="${1:-$(date +%s)}"
cases="${2:-20000}"
if [ ! -x "$build/tests/jit_jit_diff_test" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" -j3 jit_jit_diff_test
fi
echo "jit_diff: seed $seed, $cases cases"
exec "$build/tests/jit_jit_diff_test" --gtest_filter='Shards/JitDiffRandom.*' "$seed" "$cases"
