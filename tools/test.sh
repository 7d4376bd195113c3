#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
# tools/test.sh --sanitize builds with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Each stage says how long it took.
took() { echo "test.sh: $1 took $(($2 / 60)) min $(($2 % 60)) s"; }
t=$SECONDS
"$root/tools/setup.sh"
took set-up $((SECONDS - t))
t=$SECONDS
# A printf-style call whose arguments do not match its format fails the build.
checks=(-DCMAKE_CXX_FLAGS=-Werror=format)
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build/asan"
  "$root/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Debug -DZAN_SANITIZE=ON "${checks[@]}"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  # Leaks that the system's GTK, GIO and fontconfig keep to the end.
  export LSAN_OPTIONS=suppressions=$root/tests/gui/gtk/lsan.supp
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  dir="$root/build/test"
  # Line tables only (-g1): backtraces name functions and lines, and the
  # tree builds in two thirds of the time it takes with full debug info.
  "$root/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "${checks[@]}"
fi
# The processor's x87-clean code: no x87 outside the host x87 module, no
# long-double imports.
"$root/tools/check-x87.sh" "$dir"
# The headless runner and the controller tests link no GTK.
"$root/tools/check-no-gtk.sh" "$dir"
took build $((SECONDS - t))
t=$SECONDS
cd "$dir"
# ctest names the tests that skipped but not why: each one's reason from the
# log (the line after GoogleTest's "Skipped").
skips() {
    awk '/: Skipped$/ { if ((getline why) <= 0) why = ""; pending = 1; next }
         pending && /^\[  SKIPPED \] / { print "test.sh: skipped " $4 ": " (why == "" ? "no reason given" : why); pending = 0 }' \
        Testing/Temporary/LastTest.log 2>/dev/null || true
}
# The Linux boot test takes minutes: .ci/run runs it apart (ctest -L linux).
# The window toolkit's tests (label "desktop") need an X server: without a
# display the suite runs under a virtual one, with its own home and XDG folders
# (-noreset: the server does not reset when its last client leaves, which
# refuses the connections made meanwhile).
if [ -z "${DISPLAY:-}" ] && [ -z "${ZAN_IN_XVFB:-}" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime"
  chmod 700 "$tmp/runtime"
  env ZAN_IN_XVFB=1 HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
    XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime" \
    GDK_BACKEND=x11 GDK_SCALE=1 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy GSETTINGS_BACKEND=memory \
    xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96 -noreset" \
    ctest --output-on-failure -j "$(nproc)" --timeout 300 -LE linux || status=$?
  skips
  took suite $((SECONDS - t))
  exit "${status:-0}"
fi
ctest --output-on-failure -j "$(nproc)" --timeout 300 -LE linux || status=$?
skips
took suite $((SECONDS - t))
exit "${status:-0}"
