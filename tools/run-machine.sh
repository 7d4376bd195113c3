#!/usr/bin/env bash
# Runs the PC/AT machine headless: builds the runner when it is missing or
# older than its sources, then passes every argument on.
#   ZAN_BUILD  build folder (default build/runner)
#   ZAN_JOBS   parallel build jobs (default: ninja's)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZAN_BUILD:-$root/build/runner}
if [[ ! -x "$build/zan_run_machine" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAN_TESTS=OFF >/dev/null
fi
if ! log=$(ninja -C "$build" ${ZAN_JOBS:+-j"$ZAN_JOBS"} zan_run_machine 2>&1); then
    echo "$log" >&2
    exit 2
fi
exec "$build/zan_run_machine" "$@"
