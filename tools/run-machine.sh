#!/usr/bin/env bash
# Runs the PC/AT machine headless: builds the runner when it is missing or
# older than its sources, then passes every argument on. A build says what it
# builds in one line and shows ninja's progress, on stderr; an up-to-date
# runner starts without a word. stdout is left to the console and COM1
# lines.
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
# Without a runner or a build folder the build is announced at once;
# otherwise ninja runs anyway and the announcement comes with its first line
# of work. ninja re-checks the source globs on every call: that line and its
# "no work to do" are no build.
announce() { echo "run-machine.sh: building $what (release) in $build" >&2; }
announced=0
if [[ ! -x "$build/$target" || ! -f "$build/build.ninja" ]]; then
    announce
    announced=1
fi
if [[ ! -f "$build/build.ninja" ]]; then
    if ! log=$(cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAN_TESTS=OFF 2>&1); then
        echo "$log" >&2
        exit 2
    fi
fi
# ninja's status lines (one line per step when its output is no terminal).
set +e
ninja -C "$build" ${ZAN_JOBS:+-j"$ZAN_JOBS"} "$target" 2>&1 | {
    quiet=$((1 - announced))
    while IFS= read -r line; do
        if ((quiet)); then
            case $line in
                "ninja: Entering directory"* | *"Re-checking globbed directories"* | "ninja: no work to do.") continue ;;
            esac
            announce
            quiet=0
        fi
        printf '%s\n' "$line" >&2
    done
}
status=${PIPESTATUS[0]}
set -e
if ((status != 0)); then
    echo "run-machine.sh: the build of $target failed" >&2
    exit 2
fi
exec "$build/$target" "$@"
