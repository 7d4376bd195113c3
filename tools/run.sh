#!/usr/bin/env bash
# Sets up, builds and runs zanat, the emulator, on Debian's SeaBIOS:
#   tools/run.sh [tools/run-machine.sh options]
# Without options it opens the main window when a display is there (the
# machine starts with Emulation > Start) and runs the default machine
# headless, paced to real time, until Ctrl+C when there is none. With
# options (a --seconds limit, --media SLOT=IMAGE, ...) it runs headless,
# the options after the defaults, so that they win. Console lines and what
# COM1 sends go to stdout; the set-up and the first build report on stderr.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh" >&2
export ZAN_TARGET=zanat
[[ $# -eq 0 ]] && exec "$root/tools/run-machine.sh"
# A year: the run ends with Ctrl+C.
exec "$root/tools/run-machine.sh" --paced --seconds 31536000 "$@"
