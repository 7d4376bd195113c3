#!/usr/bin/env bash
# The x87-clean check of a build folder: outside the host modules
# (cpu/interp/x87/host_x87.cpp, and cpu/interp/simd/host_sse*.cpp, which run SIMD
# operations under the guest's MXCSR) the processor's and the translator's
# objects (the translator emits x87 bytes only through its emitter) hold no x87 or MMX
# instruction and never touch MXCSR or the extended state, and what they
# import from outside the project matches tools/x87-imports.txt, which
# names no long-double function.
#   tools/check-x87.sh <build folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: tools/check-x87.sh <build folder>}
modules='host_x87.cpp.o host_sse*.cpp.o'
mapfile -t objects < <(find "$dir/CMakeFiles/zan_cpu.dir" "$dir/CMakeFiles/zan_cpu_models.dir" "$dir/CMakeFiles/zan_jit.dir" \
  -name '*.o' | sort)
if [ "${#objects[@]}" -eq 0 ]; then
  echo "check-x87: no processor objects in $dir" >&2
  exit 1
fi
status=0

clean=()
for o in "${objects[@]}"; do
  case "$o" in
    */host_x87.cpp.o | */host_sse*.cpp.o) ;;
    # The translator's entry stub records MXCSR around generated code (the
    # ABI check of the tests); it holds no x87 code.
    */zan_jit.dir/jit/cache/enter.cpp.o) ;;
    *) clean+=("$o") ;;
  esac
done

# x87 mnemonics all begin with f ("fs" alone is a segment prefix); MMX
# names its registers %mm0-%mm7.
found=$(for o in "${clean[@]}"; do
  objdump -d --no-show-raw-insn "$o" | awk -F'\t' -v object="${o#"$dir"/}" '
    NF >= 2 {
      split($2, word, " ")
      m = word[1]
      if ((m ~ /^f/ && m != "fs") || m ~ /^(emms|ldmxcsr|stmxcsr|xsave|xrstor|fxsave|fxrstor)/ || $2 ~ /%mm[0-7]/ || $2 ~ /%st/)
        print object ": " $2
    }'
done)
if [ -n "$found" ]; then
  echo "check-x87: x87, MMX or MXCSR code outside $modules:" >&2
  echo "$found" >&2
  status=1
fi

# Imports: undefined symbols that no project library defines.
defined=$(find "$dir/CMakeFiles" -path '*zan_*.dir/*' -name '*.o' -print0 | xargs -0 nm --defined-only 2>/dev/null |
  awk 'NF == 3 { print $3 }' | sort -u)
imports=$(nm -u "${clean[@]}" | awk 'NF == 2 { print $2 }' | sort -u | comm -23 - <(echo "$defined"))
allowed=$(grep -v -e '^#' -e '^$' "$root/tools/x87-imports.txt")
while read -r symbol; do
  [ -n "$symbol" ] || continue
  readable=$(echo "$symbol" | c++filt)
  if [[ "$readable" == *"long double"* ]] || ! grep -q -x -E -e "$allowed" <<<"$symbol"; then
    echo "check-x87: import outside the allow-list: $readable" >&2
    status=1
  fi
done <<<"$imports"

[ "$status" -eq 0 ] && echo "check-x87: ${#clean[@]} objects x87-clean"
exit "$status"
