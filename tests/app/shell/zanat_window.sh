#!/usr/bin/env bash
# zanat on the X server: without arguments it maps its main window, SIGINT
# closes it with exit 0 and the options file written in its data folder:
# $XDG_DATA_HOME/zanat, else ~/.local/share/zanat, or beside the program
# when a zanat.portable file sits there.
# Without a display it runs the machine headless as the runner does, and
# so it does with an option of headless runs on a display.
#   zanat_window.sh ZANAT [FLOPPY]  (FLOPPY: the hello-fd image)
set -uo pipefail
# The runs below take their own HOME: the X server's cookie stays the caller's.
[[ -n "${XAUTHORITY:-}" || ! -f "${HOME:-}/.Xauthority" ]] || export XAUTHORITY="$HOME/.Xauthority"
zanat=$1
floppy=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$zanat" "$work/zanat"
cd "$work"

# Headless: no display, the banner lines of the BIOS (the exit code is the
# runner's: 1 when the guest found nothing to boot).
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" ./zanat --seconds 5 >headless.txt 2>&1
grep -q '^\[BIOS\] SeaBIOS' headless.txt || { echo "no [BIOS] banner"; cat headless.txt; exit 1; }
rm -f zanat.ini

[[ -n "${DISPLAY:-}" ]] || { echo "no display to open (run under xvfb-run)"; exit 77; }
# Headless options on a display: headless, the floppy booted (it says HELLO
# on COM1; the run stops there, and a sanitizer build may take a minute).
if [[ -f "$floppy" ]]; then
    HOME="$work" ./zanat --media fdd0="$floppy" --seconds 60 --until-com1 HELLO >media.txt 2>&1
    grep -q '^\[COM1\] HELLO' media.txt || { echo "no HELLO from the floppy"; cat media.txt; exit 1; }
    rm -f zanat.ini
fi
# The headless runs kept their options in the data folder: the window's
# own are read from a fresh one.
rm -rf "$work/.local"
# Starts zanat without arguments (output to $1, XDG_DATA_HOME $3, unset
# when empty), waits up to 10 s for its window, waits $2 seconds more,
# closes it by SIGINT and wants exit 0.
window_run() {
    if [[ -n "${3:-}" ]]; then
        HOME="$work" XDG_DATA_HOME="$3" ./zanat >"$1" 2>&1 &
    else
        env -u XDG_DATA_HOME HOME="$work" ./zanat >"$1" 2>&1 &
    fi
    local pid=$! found="" rc
    for _ in $(seq 1 100); do
        found=$(xdotool search --onlyvisible --name '^ZAN/AT x64 Emulator' 2>/dev/null | head -1)
        [[ -n "$found" ]] && break
        sleep 0.1
    done
    [[ -n "$found" ]] || { echo "no window mapped"; kill "$pid"; cat "$1"; exit 1; }
    sleep "$2"
    kill -INT "$pid"
    wait "$pid"
    rc=$?
    [[ $rc -eq 0 ]] || { echo "exit code $rc"; cat "$1"; exit 1; }
}
# Nothing of the program's files beside it.
nothing_beside() {
    local f
    for f in zanat.ini settings states configs; do
        [[ ! -e $f ]] || { echo "$f beside the program ($1)"; exit 1; }
    done
}
# Without XDG_DATA_HOME: ~/.local/share/zanat.
window_run window.txt 0 ""
ini=$work/.local/share/zanat/zanat.ini
[[ -s "$ini" ]] || { echo "no options file in ~/.local/share/zanat"; ls -laR "$work"; exit 1; }
nothing_beside "no XDG_DATA_HOME"

# Again with "guiAutoStartEmulation" set (its value byte follows the name
# and the type bytes 04 40): the machine starts with the window, SIGINT
# closes it running, exit 0 and the option kept.
name=guiAutoStartEmulation
at=$(grep -obUa "$name" "$ini" | head -1 | cut -d: -f1)
[[ -n "$at" ]] || { echo "no $name in the options file"; exit 1; }
value=$((at + ${#name} + 2))
printf '\xff' | dd of="$ini" bs=1 seek="$value" conv=notrunc status=none
# Two seconds of the machine running before the close.
window_run auto.txt 2 ""
at=$(grep -obUa "$name" "$ini" | head -1 | cut -d: -f1)
[[ -n "$at" ]] || { echo "no $name in the options file written"; exit 1; }
kept=$(od -An -tx1 -j $((at + ${#name} + 2)) -N1 "$ini" | tr -d ' ')
[[ "$kept" == ff ]] || { echo "$name not kept ($kept)"; od -An -tx1 -j "$at" -N 26 "$ini"; exit 1; }
nothing_beside "auto start"

# XDG_DATA_HOME names the user's data folder.
window_run xdg.txt 0 "$work/xdg"
[[ -s "$work/xdg/zanat/zanat.ini" ]] || { echo "no options file in \$XDG_DATA_HOME/zanat"; ls -laR "$work"; exit 1; }
nothing_beside "XDG_DATA_HOME"

# A portable marker beside the program keeps the files there.
touch zanat.portable
window_run portable.txt 0 "$work/xdg-portable"
[[ -s zanat.ini ]] || { echo "no options file beside the portable program"; ls -la; exit 1; }
[[ ! -e "$work/xdg-portable" ]] || { echo "the portable program made \$XDG_DATA_HOME/zanat"; exit 1; }
echo "window mapped, closed by SIGINT, options written in the data folder; the same with auto start; beside the portable program"
