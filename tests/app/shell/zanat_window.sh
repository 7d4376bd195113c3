#!/usr/bin/env bash
# zanat on the X server: without arguments it maps its main window, SIGINT
# closes it with exit 0 and the options file written beside the program.
# Without a display it runs the machine headless as the runner does, and
# so it does with arguments on a display.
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
# Arguments on a display: headless, the floppy booted (it says HELLO on COM1).
if [[ -f "$floppy" ]]; then
    HOME="$work" ./zanat --media fdd0="$floppy" --seconds 5 --until-com1 HELLO >media.txt 2>&1
    grep -q '^\[COM1\] HELLO' media.txt || { echo "no HELLO from the floppy"; cat media.txt; exit 1; }
    rm -f zanat.ini
fi
# Starts zanat without arguments (output to $1), waits up to 10 s for its
# window, waits $2 seconds more, closes it by SIGINT and wants exit 0.
window_run() {
    HOME="$work" ./zanat >"$1" 2>&1 &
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
window_run window.txt 0
[[ -s zanat.ini ]] || { echo "no options file"; ls -la; exit 1; }

# Again with "guiAutoStartEmulation" set (its value byte follows the name
# and the type bytes 04 40): the machine starts with the window, SIGINT
# closes it running, exit 0 and the option kept.
name=guiAutoStartEmulation
at=$(grep -obUa "$name" zanat.ini | head -1 | cut -d: -f1)
[[ -n "$at" ]] || { echo "no $name in the options file"; exit 1; }
value=$((at + ${#name} + 2))
printf '\xff' | dd of=zanat.ini bs=1 seek="$value" conv=notrunc status=none
# Two seconds of the machine running before the close.
window_run auto.txt 2
at=$(grep -obUa "$name" zanat.ini | head -1 | cut -d: -f1)
[[ -n "$at" ]] || { echo "no $name in the options file written"; exit 1; }
kept=$(od -An -tx1 -j $((at + ${#name} + 2)) -N1 zanat.ini | tr -d ' ')
[[ "$kept" == ff ]] || { echo "$name not kept ($kept)"; od -An -tx1 -j "$at" -N 26 zanat.ini; exit 1; }
echo "window mapped, closed by SIGINT, options written; the same with auto start"
