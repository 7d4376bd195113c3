#!/usr/bin/env bash
# Runs the PC/AT machine headless: builds the runner when it is missing or
# older than its sources, then passes every argument on. A build says what it
# builds in one line and shows ninja's progress, on stderr: stdout is left to
# the console and COM1 lines.
#   ZAN_BUILD   build folder (default build/runner)
#   ZAN_JOBS    parallel build jobs (default: ninja's)
#   ZAN_TARGET  the program built and run (default zan_run_machine; run.sh
#               runs zanat, which takes the same options)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZAN_BUILD:-$root/build/runner}
target=${ZAN_TARGET:-zan_run_machine}
what="the headless runner $target"
[[ $target == zan_run_machine ]] || what="$target"
# ninja's dry run lists the steps still to do, one "[n/N] ..." line each.
plan=""
[[ -x "$build/$target" ]] && plan=$(ninja -C "$build" -n "$target" 2>/dev/null || echo "[?]")
if [[ ! -x "$build/$target" ]] || grep -q '^\[' <<<"$plan"; then
    echo "run-machine.sh: building $what (release) in $build" >&2
    if [[ ! -f "$build/build.ninja" ]]; then
        if ! log=$(cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAN_TESTS=OFF 2>&1); then
            echo "$log" >&2
            exit 2
        fi
    fi
    # ninja's status line (one line per step when stderr is no terminal).
    if ! ninja -C "$build" ${ZAN_JOBS:+-j"$ZAN_JOBS"} "$target" >&2; then
        echo "run-machine.sh: the build of $target failed" >&2
        exit 2
    fi
fi
exec "$build/$target" "$@"
