#!/usr/bin/env bash
# The x87 residency oracle: builds the x87 tests with the guest x87 state
# loaded and saved around every x87 instruction (ZAN_X87_PER_INSTRUCTION),
# interpreted and translated alike, runs them there and in the ordinary
# build, and compares the RAM and FPU images the guest programs leave, byte
# for byte. The translated runs also compare themselves with the
# interpreted ones in each build (the x87 programs in both engines, the x87
# table of jit_diff).
#   tools/x87-per-instruction.sh <ordinary build folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ordinary=$(cd "${1:?usage: tools/x87-per-instruction.sh <ordinary build folder>}" && pwd)
dir="$root/build/x87-per-instruction"
tests=(cpu_interp_x87_oracle_test cpu_interp_x87_frame_test cpu_interp_x87_images_test cpu_programs_x87_test
  jit_both_engines_x87_test jit_jit_diff_test jit_x87_test jit_simd_convert_test)
# The slice of a test binary the oracle runs (all of it when not named).
declare -A filters=([jit_jit_diff_test]='*X87*')
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DZAN_X87_PER_INSTRUCTION=ON \
  -DCMAKE_CXX_FLAGS=-Werror=format >/dev/null
ninja -C "$dir" guest_programs "${tests[@]}"
dumps=$(mktemp -d)
trap 'rm -rf "$dumps"' EXIT
mkdir "$dumps/ordinary" "$dumps/per-instruction"
# Each test in both builds side by side.
for t in "${tests[@]}"; do
  filter=${filters[$t]:-*}
  ZAN_X87_DUMP_DIR="$dumps/per-instruction" "$dir/tests/$t" --gtest_brief=1 --gtest_filter="$filter" &
  per=$!
  ZAN_X87_DUMP_DIR="$dumps/ordinary" "$ordinary/tests/$t" --gtest_brief=1 --gtest_filter="$filter" &
  plain=$!
  wait "$per"
  wait "$plain"
done
count=$(find "$dumps/ordinary" -type f | wc -l)
if [ "$count" -eq 0 ]; then
  echo "x87-per-instruction: the programs left no images" >&2
  exit 1
fi
diff -r "$dumps/ordinary" "$dumps/per-instruction"
echo "x87-per-instruction: $count program images equal"
