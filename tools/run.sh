#!/usr/bin/env bash
# Sets up, builds and runs zanat, the emulator, on Debian's SeaBIOS:
#   tools/run.sh [options]          (tools/run.sh --help lists them)
# On a display it opens the main window (the machine starts with
# Emulation > Start), with the images of --media SLOT=FILE in their drives.
# With --headless, with an option only a headless run takes (--seconds,
# --until-com1, ...) or without a display it runs the machine headless,
# paced to real time, until Ctrl+C or a stop option; console lines and what
# COM1 sends go to stdout. zanat says in one line on stderr which it does;
# the set-up and the first build report there too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh" >&2
export ZAN_TARGET=zanat
exec "$root/tools/run-machine.sh" "$@"
