#!/usr/bin/env bash
# Runs the PC/AT machine headless: builds the runner when it is missing or
# older than its sources, then passes every argument on. A build says what it
# builds in one line and shows ninja's progress, on stderr: stdout is left to
# the console and COM1 lines.
#   ZAN_BUILD  build folder (default build/runner)
#   ZAN_JOBS   parallel build jobs (default: ninja's)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZAN_BUILD:-$root/build/runner}
# ninja's dry run lists the steps still to do, one "[n/N] ..." line each.
plan=""
[[ -x "$build/zan_run_machine" ]] && plan=$(ninja -C "$build" -n zan_run_machine 2>/dev/null || echo "[?]")
if [[ ! -x "$build/zan_run_machine" ]] || grep -q '^\[' <<<"$plan"; then
    echo "run-machine.sh: building the headless runner zan_run_machine (release) in $build" >&2
    if [[ ! -f "$build/build.ninja" ]]; then
        if ! log=$(cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAN_TESTS=OFF 2>&1); then
            echo "$log" >&2
            exit 2
        fi
    fi
    # ninja's status line (one line per step when stderr is no terminal).
    if ! ninja -C "$build" ${ZAN_JOBS:+-j"$ZAN_JOBS"} zan_run_machine >&2; then
        echo "run-machine.sh: the build of zan_run_machine failed" >&2
        exit 2
    fi
fi
exec "$build/zan_run_machine" "$@"
