#!/usr/bin/env bash
# Boots the device-probe image of make-iso.sh (ZAN_LINUX_MODULES) on a
# firmware choice ("BIOS" 0 or 1) with a hard disk besides the CD, and
# requires that the kernel found each device the machine has: its init
# reports after loading the modules (the "probe: " lines, make-iso.sh).
#   the PCI functions of the board, each with its driver, all still there
#     after the PCI scan and the ACPI hotplug driver's start; the CD read
#     back after them, the disk's first sectors read back
#   the floppy controller (an 82077AA) and the first floppy's first sectors
#   the 8042's keyboard and AUX ports, the keyboard and the PS/2 mouse
#   COM1, the RTC, the video card's framebuffer, the USB host controller,
#     a parallel port
#   sound: the PC speaker's card, and the Sound Blaster's DSP answering at
#     220h (the kernel has no ISA sound driver)
# and that dmesg holds no error-level line but the known ones below, no
# call trace and no kernel fault (boot-test.sh), and that no clocksource is
# marked unstable; on "BIOS" 1 the ACPI tables' PCI interrupt links are
# routed and the USB host controller's interrupt is a level line of the
# I/O APIC.
#   tests/linux/probe-boot-test.sh RUNNER DIR BIOS [runner options]
# Exit 77 (skipped) when the image could not be built or the firmware is
# missing. With ZAN_LINUX_LOG set the run's whole output is copied there.
set -uo pipefail
runner=${1:?usage: probe-boot-test.sh RUNNER DIR BIOS [options]}
dir=${2:?usage: probe-boot-test.sh RUNNER DIR BIOS [options]}
bios=${3:?usage: probe-boot-test.sh RUNNER DIR BIOS [options]}
shift 3
if [[ ! -f /usr/share/seabios/bios.bin ]]; then
    echo "Skipped: \"BIOS\" $bios needs Debian's seabios package (/usr/share/seabios/bios.bin)"
    exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
disk=$(mktemp)
floppy=$(mktemp)
trap 'rm -f "$log" "$disk" "$floppy"' EXIT
# A disk of 65 x 16 x 63 sectors whose first 64 sectors are random.
truncate -s 33546240 "$disk"
head -c 32768 /dev/urandom | dd of="$disk" conv=notrunc status=none
disk_sum=$(head -c 32768 "$disk" | md5sum | cut -c1-32)
# A 1.44 MB floppy whose first 64 sectors are random but for the boot
# signature's place, so that the firmware never boots it.
truncate -s 1474560 "$floppy"
head -c 32768 /dev/urandom | dd of="$floppy" conv=notrunc status=none
printf '\0\0' | dd of="$floppy" bs=1 seek=510 conv=notrunc status=none
floppy_sum=$(head -c 32768 "$floppy" | md5sum | cut -c1-32)
ZAN_LINUX_LOG=$log "$here/boot-test.sh" "$runner" "$dir" --set BIOS="$bios" --media hdd0="$disk" \
    --media fdd0="$floppy" "$@"
code=$?
[[ -n ${ZAN_LINUX_LOG:-} ]] && cp "$log" "$ZAN_LINUX_LOG"
[[ $code -ne 0 ]] && exit $code

status=0
probe=$(grep -a '^\[COM1\] probe: ' "$log" | sed 's/^\[COM1\] probe: //')
# Each expected report line, as an extended regular expression.
expect() {
    local what=$1 pattern=$2
    if grep -q -E -- "$pattern" <<<"$probe"; then
        echo "found: $what"
    else
        echo "not found: $what (no \"probe: $pattern\")"
        status=1
    fi
}
# The board's functions (0.0 host bridge, 7.0 ISA bridge, 7.1 IDE, 7.2 USB;
# on "BIOS" 1 the PIIX at 1.0-1.3, where that firmware's ACPI tables look
# for it, with 1.3 power management) and the VBE card.
piix=07
[[ $bios == 1 ]] && piix=01
expect "host bridge" '^pci 0000:00:00\.0 0x8086:0x1237 0x060000 '
expect "ISA bridge" "^pci 0000:00:$piix\\.0 0x8086:0x7000 0x060100 "
expect "IDE controller with ata_piix" "^pci 0000:00:$piix\\.1 0x8086:0x7010 0x0101[0-9a-f]{2} ata_piix\$"
expect "USB host controller with uhci_hcd" "^pci 0000:00:$piix\\.2 0x8086:0x7020 0x0c0300 uhci_hcd\$"
[[ $bios == 1 ]] && expect "power-management function" "^pci 0000:00:$piix\\.3 0x8086:0x7113 0x068000 "
expect "VBE card with bochs-drm" '^pci 0000:00:[0-9a-f]{2}\.0 0x1234:0x1111 0x030000 bochs-drm$'
expect "CD read back" '^cd read back$'
expect "disk read back" "^disk sda 65520 $disk_sum\$"
expect "floppy read back" "^floppy fd0 $floppy_sum\$"
expect "8042 keyboard port" '^serio serio[0-9] i8042 KBD port$'
expect "8042 AUX port" '^serio serio[0-9] i8042 AUX port$'
expect "keyboard" '^input "AT Translated Set 2 keyboard"$'
expect "PS/2 mouse" '^input "PS/2 Generic Mouse"$'
expect "COM1" '^serial ttyS0 [0-9A-Z]+ port:000003F8 irq:4 '
expect "RTC" '^rtc rtc0 rtc_cmos'
expect "framebuffer" '^fb 0 bochs-drmdrmfb$'
expect "USB bus" '^usb usb1 UHCI Host Controller$'
expect "PC speaker's sound card" '^sound card0 PC-Speaker'
expect "Sound Blaster DSP" '^sb dsp 2\.01 at 220h$'
expect "parallel port" '^parport parport0$'
for line in "Floppy drive(s): fd0 is 1.44M" "FDC 0 is a post-1991 82077"; do
    if ! grep -a -q -F "$line" "$log"; then
        echo "The kernel did not say \"$line\""
        status=1
    fi
done
if ! grep -a -q -F "serio: i8042 AUX port at 0x60,0x64 irq 12" "$log"; then
    echo "The kernel did not announce the AUX port at irq 12"
    status=1
fi
# The AUX port's interrupt reached the kernel (its loopback test and the
# mouse's replies).
aux=$(grep -E '^irq +12: ' <<<"$probe" | awk '{print $3}')
if [[ ! $aux =~ ^[0-9]+$ || $aux -eq 0 ]]; then
    echo "No interrupts on irq 12: ${aux:-no /proc/interrupts line}"
    status=1
fi
# One time on every clock: the kernel's watchdog finds no clocksource
# (the TSC against the timer interrupt's ticks) running off. A 32-bit
# kernel on a board with neither HPET nor ACPI watches with the PIT ('pit':
# jiffies times the tick's count plus the counter's progress), and once its
# tick is one-shot the counter counts down to the next timer, not a tick:
# the reading is off by up to one tick period at each end (4 ms at the
# kernel's 250 Hz), so such a watchdog's skew fails only beyond two periods.
pit_slack=8000000
unstable=$(grep -a -E "Marking clocksource .* as unstable|Marking TSC unstable" "$log")
if [[ -n $unstable ]]; then
    skews=$(grep -a -A2 "Marking clocksource .* as unstable" "$log" | awk '
        { for (i = 2; i < NF; i++) {
              if ($i == "wd_nsec:") { watchdog = $(i - 1); wd = $(i + 1) }
              if ($i == "cs_nsec:") { d = $(i + 1) - wd; if (d < 0) d = -d; print watchdog, d }
          } }')
    explained=1
    [[ -n $skews ]] || explained=0
    while read -r watchdog skew; do
        [[ $watchdog == "'pit'" && $skew -le $pit_slack ]] || explained=0
    done <<<"$skews"
    if [[ $explained == 1 ]]; then
        echo "The PIT watchdog marked the TSC within two tick periods (a one-shot tick's count):"
        echo "$unstable"
    else
        echo "A clocksource was marked unstable:"
        echo "$unstable"
        status=1
    fi
fi
# The ACPI tables find the PCI interrupt links routed (SeaBIOS programs
# PIRQ A-D to IRQ 10, 10, 11, 11), none at IRQ 0.
if [[ $bios == 1 ]]; then
    links=$(grep -a -o -E "Interrupt link LNK[A-D] configured for IRQ [0-9]+" "$log")
    if [[ $(grep -c -E "IRQ (10|11)$" <<<"$links") -ne 4 ]]; then
        echo "The PCI interrupt links are not routed to IRQ 10 and 11: ${links:-none reported}"
        status=1
    fi
    # The USB function's INTx# reaches the kernel as a level line of the I/O
    # APIC (its PIRQ routed by the bridge); with no device attached no
    # transfer runs, so its count may stay 0.
    usb=$(grep -E '^irq .*uhci_hcd' <<<"$probe")
    if ! grep -q -E 'IO-APIC +[0-9]+-fasteoi +uhci_hcd' <<<"$usb"; then
        echo "uhci_hcd's interrupt is no level line of the I/O APIC: ${usb:-no /proc/interrupts line}"
        status=1
    fi
fi
failed=$(grep -E '^module .* did not load$|^call trace' <<<"$probe")
if [[ -n $failed ]]; then
    echo "$failed"
    status=1
fi
# Error-level lines the kernel prints on this machine with these firmware
# images, each for a reason outside the devices probed: on "BIOS" 0 there
# are no ACPI tables, and SeaBIOS lists the processor, which has no APIC
# there, as disabled in its MP table; the VBE card's memory register reads
# 255 (64 KB units) for its 16 MB.
known='\[drm:bochs_pci_probe \[bochs\]\] \*ERROR\* Size mismatch: pci=16777216, bochs=16711680'
# A 32-bit kernel asks SeaBIOS's PnP BIOS for its device nodes (function
# 0), which that BIOS does not serve.
known+='|PnPBIOS: dev_node_info: function not supported on this system|PnPBIOS: Unable to get node info\.  Aborting\.'
if [[ $bios == 0 ]]; then
    known+='|ACPI BIOS Error \(bug\): A valid RSDP was not found'
    known+='|MPTABLE: no processors registered!|BIOS bug, MP table errors detected!'
fi
errors=$(grep '^error ' <<<"$probe" | grep -v -E -- "$known")
if [[ -n $errors ]]; then
    echo "dmesg holds error lines:"
    echo "$errors"
    status=1
fi
[[ $status -eq 0 ]] && echo "Every device was found (\"BIOS\" $bios)"
exit $status
