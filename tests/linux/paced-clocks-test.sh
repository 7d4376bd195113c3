#!/usr/bin/env bash
# Boots the CD image of make-iso.sh paced to real time, as the user
# interface runs it (boot-test.sh with --paced), and checks that the
# kernel found its clocks in agreement: its clocksource watchdog marked
# nothing unstable, and the TSC is the clocksource it ends on.
#   tests/linux/paced-clocks-test.sh RUNNER DIR
# Exit 77 (skipped) when the image could not be built.
set -uo pipefail
runner=${1:?usage: paced-clocks-test.sh RUNNER DIR}
dir=${2:?usage: paced-clocks-test.sh RUNNER DIR}
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Paced, --seconds counts host seconds: the boot takes about 70 to 90,
# three minutes on a host that runs it at a third of the speed.
ZAN_LINUX_LOG=$log "$here/boot-test.sh" "$runner" "$dir" --paced --seconds 300
code=$?
[[ $code -eq 0 ]] || exit $code
# The watchdog's report ("timekeeping watchdog ... Marking clocksource
# 'tsc-early' as unstable", "tsc: Marking TSC unstable ..."); the NMI
# watchdog is another thing.
bad=$(grep -a -E "unstable|Marking clocksource|skew" "$log"; grep -a -i "watchdog" "$log" | grep -v "NMI watchdog")
if [[ -n $bad ]]; then
    echo "The kernel found its clocks in disagreement:"
    echo "$bad"
    exit 1
fi
last=$(grep -a -o "Switched to clocksource [a-z0-9_-]*" "$log" | tail -n 1)
if [[ $last != "Switched to clocksource tsc" ]]; then
    echo "The kernel's last clocksource is not the TSC: ${last:-none}"
    exit 1
fi
echo "The paced kernel's clocks agree: $last"
