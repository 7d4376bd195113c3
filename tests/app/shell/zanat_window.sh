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
HOME="$work" ./zanat >window.txt 2>&1 &
pid=$!
found=""
for _ in $(seq 1 100); do
    found=$(xdotool search --onlyvisible --name '^ZAN/AT x64 Emulator' 2>/dev/null | head -1)
    [[ -n "$found" ]] && break
    sleep 0.1
done
[[ -n "$found" ]] || { echo "no window mapped"; kill "$pid"; cat window.txt; exit 1; }
kill -INT "$pid"
wait "$pid"
rc=$?
[[ $rc -eq 0 ]] || { echo "exit code $rc"; cat window.txt; exit 1; }
[[ -s zanat.ini ]] || { echo "no options file"; ls -la; exit 1; }
echo "window mapped, closed by SIGINT, options written"
