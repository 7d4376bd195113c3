#!/usr/bin/env bash
# Boots the default PC/AT machine on Debian's SeaBIOS unpaced until it
# reports "No bootable device", and prints emulated seconds per host second
# beside millions of cycles per host second: tools/bench-boot.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
if [[ ! -f /usr/share/seabios/bios.bin ]]; then
    echo "bench-boot: needs Debian's seabios package (tools/setup.sh installs it)" >&2
    exit 2
fi
for ((i = 1; i <= runs; i++)); do
    if ! out=$("$root/tools/run-machine.sh" --until-bios "No bootable device" --seconds 30); then
        echo "bench-boot: the boot did not reach \"No bootable device\"" >&2
        echo "$out" | tail -n 5 >&2
        exit 1
    fi
    # cycles=N emulated=Es host=Hs Mcycles/s=M
    echo "$out" | tail -n 1 | awk -v run="$i" '{
        for (f = 1; f <= NF; f++) { split($f, kv, "="); v[kv[1]] = kv[2] }
        e = v["emulated"] + 0; h = v["host"] + 0
        printf "run %d: SeaBIOS to \"No bootable device\": %.3f emulated s in %.3f host s, %.2f emulated s per host s, %s Mcycles/s\n",
               run, e, h, (h > 0 ? e / h : 0), v["Mcycles/s"]
    }'
done
