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
if [[ -f $dir/skip.txt ]]; then
    echo "Skipped: no Linux image: $(cat "$dir/skip.txt")"
    echo "(the linux_image test tries again: ctest -L linux)"
    exit 77
fi
if [[ ! -f $dir/linux.iso || ! -f $dir/marker ]]; then
    echo "No Linux image in $dir: the linux_image test makes it (ctest -L linux)"
    exit 1
fi
if [[ ! -f /usr/share/seabios/bios.bin ]]; then
    echo "Skipped: \"BIOS\" 1 needs Debian's seabios package (/usr/share/seabios/bios.bin)"
    exit 77
fi
marker=$(cat "$dir/marker")
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The kernel reaches its init after about 130 emulated seconds; 600 bound
# the run.
"$runner" --set CPUCore=7730h --set BIOS=1 --media cdd0="$dir/linux.iso" --until-com1 "$marker" --seconds 600 "$@" \
    >"$log" 2>&1
code=$?
[[ -n ${ZAN_LINUX_LOG:-} ]] && cp "$log" "$ZAN_LINUX_LOG"
tail -n 40 "$log"
if [[ $code -ne 0 ]]; then
    echo "The boot did not reach \"$marker\" (runner exit $code)"
    exit 1
fi
faults=$(grep -a -E "alg: .*(fail|error)|Oops|BUG:|Kernel panic|invalid opcode|general protection|Call Trace|IO-APIC \+ timer doesn't work" "$log")
if [[ -n $faults ]]; then
    echo "The kernel reported faults:"
    echo "$faults"
    exit 1
fi
if grep -a -q "noapic" "$log"; then
    echo "The kernel ran with noapic"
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
