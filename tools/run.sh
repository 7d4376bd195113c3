#!/usr/bin/env bash
# Sets up, builds and runs the default PC/AT machine headless on Debian's
# SeaBIOS, paced to real time on its emulation thread, until Ctrl+C:
#   tools/run.sh [tools/run-machine.sh options]
# Console lines and what COM1 sends go to stdout; the set-up and the first
# build report on stderr. Options given here (a --seconds limit,
# --media SLOT=IMAGE, ...) come after the defaults and win.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh" >&2
# A year: the run ends with Ctrl+C.
exec "$root/tools/run-machine.sh" --paced --seconds 31536000 "$@"
