#!/usr/bin/env bash
# Sets up and builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), writes their seeds and runs each target for
# SECONDS (default 60), printing its executions and coverage, or its fault.
# tools/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
"$root/tools/setup.sh" --fuzz
dir="$root/build/fuzz"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_COMPILER=clang++ -DZAN_FUZZ=ON \
  -DZAN_TESTS=OFF -DCMAKE_CXX_FLAGS=-Werror=format >/dev/null
# The targets of tests/fuzz and the libraries they link, not the window
# toolkit, the application and the runner (an eighth of the build's time).
ninja -C "$dir" tests/fuzz/all
bin="$dir/tests/fuzz"
corpus="$dir/corpus"
"$bin/fuzz_seeds" "$corpus"
mkdir -p "$dir/logs" "$dir/faults"
# The targets run side by side, one a core; each one's line is printed in
# the targets' order once all have run.
jobs=$(nproc)
run_one() {
  local target=$1 name=$2 log="$dir/logs/$2.log"
  # New inputs go to found/, the first folder; seeds/ and regressions/ are read.
  mkdir -p "$corpus/$name/found" "$corpus/$name/regressions"
  if ZAN_FUZZ_SEEDS="$corpus/$name/seeds" "$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$dir/faults/$name-" "$corpus/$name/found" "$corpus/$name/seeds" \
      "$corpus/$name/regressions" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
    printf '%-17s %9s executions, %s edges, %s features\n' "$name" "$runs" \
      "$(echo "$cov" | cut -d' ' -f2)" "$(echo "$cov" | cut -d' ' -f4)"
  else
    echo "$name: FAULT (log $log, input in $dir/faults)"
    grep -E 'fuzz rule broken|ERROR:|SUMMARY|does not load|no seeds|^    #[0-9]' "$log" | head -20
    return 1
  fi
}
names=()
for target in "$bin"/fuzz_*; do
  name=${target##*/fuzz_}
  [ "$name" = seeds ] && continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  names+=("$name")
  (run_one "$target" "$name" >"$dir/logs/$name.result"; echo $? >"$dir/logs/$name.status") &
done
wait
failed=0
for name in "${names[@]}"; do
  cat "$dir/logs/$name.result"
  [ "$(cat "$dir/logs/$name.status")" = 0 ] || failed=1
done
exit $failed
