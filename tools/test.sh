#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
# tools/test.sh --sanitize builds with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
# A printf-style call whose arguments do not match its format fails the build.
checks=(-DCMAKE_CXX_FLAGS=-Werror=format)
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build/asan"
  "$root/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Debug -DZAN_SANITIZE=ON "${checks[@]}"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  dir="$root/build/test"
  "$root/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${checks[@]}"
fi
# The processor's x87-clean code: no x87 outside the host x87 module, no
# long-double imports.
"$root/tools/check-x87.sh" "$dir"
cd "$dir"
# The Linux boot test takes minutes: .ci/run runs it apart (ctest -L linux).
ctest --output-on-failure -j "$(nproc)" --timeout 300 -LE linux
