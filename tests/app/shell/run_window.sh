#!/usr/bin/env bash
# tools/run.sh as a user starts it, over the real zanat (a stand-in set-up,
# cmake and ninja that "build" it by copying it into the build folder):
# --help and --version exit 0 and list the options; on the X server
# "--media cdd0=IMAGE" opens the window with the image in the CD drive, read
# from what GTK shows (a GTK module in the program writes its menu items and
# tool tips): the CD drive's Unload item usable, the floppy's not, the drive
# icon's tool tip the image; --headless runs the machine without the window,
# and its Ctrl+C exits 0 with the settings and options kept in the data
# folder. Each way zanat says in one line which it does.
#   run_window.sh SOURCE_ROOT ZANAT PROBE_MODULE IMAGE
set -uo pipefail
[[ -n "${XAUTHORITY:-}" || ! -f "${HOME:-}/.Xauthority" ]] || export XAUTHORITY="$HOME/.Xauthority"
src=$1 zanat=$2 probe=$3 image=$4
[[ -f "$image" ]] || { echo "no CD image $image (the build makes it with xorriso)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/tools" "$work/bin" "$work/data"
cp "$src/tools/run.sh" "$src/tools/run-machine.sh" "$work/tree/tools/"
printf '#!/bin/sh\nexit 0\n' >"$work/tree/tools/setup.sh"
printf '#!/bin/sh\nwhile [ $# -gt 0 ]; do [ "$1" = -B ] && b=$2; shift; done\nmkdir -p "$b" && touch "$b/build.ninja"\n' \
    >"$work/bin/cmake"
printf '#!/bin/sh\ncp "%s" "$2/zanat"\n' "$zanat" >"$work/bin/ninja"
chmod +x "$work/tree/tools/"*.sh "$work/bin/"*
cp "$image" "$work/cd.iso"
user=(env PATH="$work/bin:$PATH" ZAN_BUILD="$work/build" HOME="$work" XDG_DATA_HOME="$work/data" LC_ALL=C LANG=C
      "$work/tree/tools/run.sh")
run() { "${user[@]}" "$@"; }

# Help and version, whatever the display.
run --help >help.txt 2>"$work/err" || { echo "--help failed"; cat "$work/err"; exit 1; }
for word in --media --headless --set cdd0 hdd0 fdd0 MemorySize "Memory Size"; do
    grep -q -- "$word" help.txt || { echo "--help does not list $word"; cat help.txt; exit 1; }
done
run --version >version.txt 2>"$work/err" || { echo "--version failed"; exit 1; }
grep -q '^zanat [0-9]' version.txt || { echo "no version line"; cat version.txt; exit 1; }
rm -f help.txt version.txt

[[ -n "${DISPLAY:-}" ]] || { echo "no display to open (run under xvfb-run)"; exit 77; }
# Starts run.sh with the arguments in the background, its stdout and stderr
# in $work/out and $work/err.
# A simple command: its process becomes zanat through the scripts' execs,
# so that the SIGINT reaches the program.
start() {
    "${user[@]}" "$@" >"$work/out" 2>"$work/err" &
    pid=$!
}
# Ends the run by SIGINT and wants exit 0.
stop() {
    kill -INT "$pid"
    wait "$pid"
    local rc=$?
    [[ $rc -eq 0 ]] || { echo "exit code $rc"; cat "$work/err" "$work/out"; exit 1; }
}

export GTK_MODULES=$probe ZAN_GTK_PROBE_OUT="$work/shown.txt"
start --media cdd0="$work/cd.iso"
for _ in $(seq 1 200); do
    [[ -f "$work/shown.txt" ]] && break
    sleep 0.1
done
[[ -f "$work/shown.txt" ]] || { echo "no window with menus"; kill "$pid"; cat "$work/err"; exit 1; }
sleep 0.5
stop
shown=$work/shown.txt
# A line of what GTK shows: the item's path, then whether it is usable and
# (for an item that carries a mark) marked.
want() {
    grep -qxF -- "$1" "$shown" || { echo "GTK does not show: $1"; cat "$shown"; cat "$work/err"; exit 1; }
}
tab=$'\t'
usable() { grep -q -- "^$1${tab}$2${tab}" "$shown" || { echo "GTK does not show $1 usable=$2"; cat "$shown"; exit 1; }; }
# A medium in the CD drive: it can be unloaded and is latched; the first
# floppy drive is empty.
usable "Drives > CD/DVD Drive 1 > Unload" 1
want "Drives > CD/DVD Drive 1 > Latch${tab}1${tab}1"
usable "Drives > Floppy Drive 1 > Unload" 0
# The CD drive icon's tool tip names the drive and the image.
want "tooltip${tab}CD/DVD Drive 1: $work/cd.iso"
grep -qx "zanat: opening the main window (--headless runs the machine without it)" "$work/err" ||
    { echo "no line saying the window opens"; cat "$work/err"; exit 1; }
unset GTK_MODULES ZAN_GTK_PROBE_OUT

# Headless on the display: paced until Ctrl+C, which saves the machine's
# settings and the options in the data folder.
rm -rf "$work/data/zanat"
start --headless --media cdd0="$work/cd.iso"
for _ in $(seq 1 100); do
    grep -q '^\[BIOS\]' "$work/out" && break
    sleep 0.1
done
grep -q '^\[BIOS\]' "$work/out" || { echo "no [BIOS] line headless"; kill "$pid"; cat "$work/err" "$work/out"; exit 1; }
stop
grep -qx "zanat: running the machine headless (--headless)" "$work/err" ||
    { echo "no line saying it runs headless"; cat "$work/err"; exit 1; }
[[ -s "$work/data/zanat/zanat.ini" ]] || { echo "no options kept"; ls -laR "$work/data"; exit 1; }
ls "$work/data/zanat/settings/"*.ini >/dev/null 2>&1 || { echo "no settings kept"; ls -laR "$work/data"; exit 1; }
# The next headless run takes the CD from the kept settings and says so; an
# empty --media SLOT= empties the drive for that run.
headless_media() {
    start --headless "$@"
    for _ in $(seq 1 100); do
        grep -q '^\[BIOS\]' "$work/out" && break
        sleep 0.1
    done
    stop
}
headless_media
grep -qxF "[MEDIA] cdd0: $work/cd.iso (CD/DVD drive)" "$work/out" ||
    { echo "no line for the CD the settings kept"; cat "$work/out"; exit 1; }
headless_media --media cdd0=
! grep -q '^\[MEDIA\]' "$work/out" || { echo "--media cdd0= left a medium in"; cat "$work/out"; exit 1; }
echo "help and version; the window shows the CD of --media; headless keeps its settings and options, says which media it takes and empties a drive"
