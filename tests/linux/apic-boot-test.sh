#!/usr/bin/env bash
# Boots the CD image of make-iso.sh headless on the board with the APICs and
# ACPI tables ("BIOS" 1), without noapic, until its init's marker line on
# COM1: the kernel routes the ISA interrupts through the I/O APIC, so the
# serial console's output after the 8250 driver takes over and the init's
# own lines need interrupts delivered through it. Before the marker the
# init prints the kernel's counts of ttyS0 and i8042 from /proc/interrupts;
# both must be above zero and taken by the IO-APIC chip.
#   tests/linux/apic-boot-test.sh RUNNER DIR [runner options]
# Exit 77 (skipped) when the image could not be built. With ZAN_LINUX_LOG
# set the run's whole output is copied to that file.
set -uo pipefail
runner=${1:?usage: apic-boot-test.sh RUNNER DIR [options]}
dir=${2:?usage: apic-boot-test.sh RUNNER DIR [options]}
shift 2
if [[ ! -f /usr/share/seabios/bios.bin ]]; then
    echo "Skipped: \"BIOS\" 1 needs Debian's seabios package (/usr/share/seabios/bios.bin)"
    exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The boot and the kernel's own checks as on the default board.
ZAN_LINUX_LOG=$log "$here/boot-test.sh" "$runner" "$dir" --set BIOS=1 "$@"
code=$?
[[ -n ${ZAN_LINUX_LOG:-} ]] && cp "$log" "$ZAN_LINUX_LOG"
[[ $code -ne 0 ]] && exit $code
if grep -a -q "IO-APIC + timer doesn't work" "$log"; then
    echo "The kernel found the timer's interrupt missing through the I/O APIC"
    exit 1
fi
if grep -a -q "noapic" "$log"; then
    echo "The kernel ran with noapic"
    exit 1
fi
# The timer's ticks through the I/O APIC and the local APIC keep the TSC's
# time: the kernel's watchdog marks no clocksource unstable.
if grep -a -q -E "Marking clocksource .* as unstable|Marking TSC unstable" "$log"; then
    echo "A clocksource was marked unstable:"
    grep -a -E "Marking clocksource .* as unstable|Marking TSC unstable" "$log"
    exit 1
fi
# "[COM1]   4:          2   IO-APIC   4-edge      ttyS0"
status=0
for name in ttyS0 i8042; do
    line=$(grep -a -m 1 -E "^\[COM1\] +[0-9]+: .* $name\$" "$log")
    count=$(awk '{print $3}' <<<"$line")
    if [[ -z $line || ! $count =~ ^[0-9]+$ || $count -eq 0 || $line != *IO-APIC* ]]; then
        echo "No interrupts of $name through the I/O APIC: ${line:-no /proc/interrupts line}"
        status=1
    else
        echo "$name: $count interrupts through the I/O APIC"
    fi
done
exit $status
