#!/usr/bin/env bash
# Boots the CD image of make-iso.sh to its init's marker with everything
# interpreted, then translated with every speed mechanism on, with each
# mechanism alone on (the others off; with the one it builds on where it
# acts only on top of another) and with all off: every run
# reaches the marker without a kernel fault, and its console lines are the
# interpreted run's. The kernel's timestamps and the lines that print what
# it measured of time (calibrations, clock and timer checks) are left out
# of the comparison: the engines charge cycles alike but not the same
# interrupt windows, so timing lines may differ; so are the lines that
# carry the host's wall clock (the CMOS clock, the audit stamps), and the
# free-memory line, whose figure follows the kernel's randomized layout
# (seeded from the TSC).
# A timestamp inside a line (one message run on into the next) goes too.
# A few lines in another place pass when the lines are the same: the
# kernel's asynchronous probes print in the order the interrupts give them.
#   tests/linux/mechanisms-test.sh RUNNER DIR [--reference | --shard K/N]
# Without an option every run boots in turn, the interpreted one first. The
# suite splits them into tests that boot side by side: --reference boots
# the interpreted run alone and keeps its console lines in the image's
# folder; --shard K/N boots the translated runs K, K+N, K+2N... (counted
# from 1) and compares each with those lines.
set -uo pipefail
usage="usage: mechanisms-test.sh RUNNER DIR [--reference | --shard K/N]"
runner=${1:?$usage}
dir=${2:?$usage}
mode=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
if [[ -f $dir/skip.txt ]]; then
    echo "Skipped: no Linux image: $(cat "$dir/skip.txt")"
    exit 77
fi
shard=0
shards=1
case $mode in
"" | --reference) ;;
--shard)
    [[ ${4:-} =~ ^([1-9][0-9]*)/([1-9][0-9]*)$ ]] && ((BASH_REMATCH[1] <= BASH_REMATCH[2])) || {
        echo "$usage" >&2
        exit 2
    }
    shard=${BASH_REMATCH[1]}
    shards=${BASH_REMATCH[2]}
    ;;
*)
    echo "$usage" >&2
    exit 2
    ;;
esac
# The interpreted run's lines, made by --reference for this image and runner.
kept=$dir/interpreted-console.txt
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mechanisms=(inline-hits block-memory links registers lazy-flags inline-hits-64 jump-cache slow-path-tests hit-registers short-hits-64 address-inside loop-tests legacy-hits
            registers-by-use flags-aside
            end-links link-table direct-links seat-entry side-exits site-links address-in-rax tail-checks jump-heads linear-stack)
all=$(IFS=,; echo "${mechanisms[*]}")
# The mechanisms booted alone: all of them, or those ZAN_MECHANISMS_ALONE
# names (comma-separated; "none" for none), to keep the boots within a time
# budget. ZAN_MECHANISMS_SETS adds boots of sets of mechanisms together
# (sets comma-separated, a set's members joined by "+"), each with its
# members' bases on and every other mechanism off.
alone=${ZAN_MECHANISMS_ALONE:-$all}
sets=${ZAN_MECHANISMS_SETS:-}
# name:JitDisable list
runs=("interpreted:all" "all on:")
# A mechanism that acts only on top of others (comma-separated) boots with
# those on.
declare -A base=([hit-registers]=inline-hits-64 [short-hits-64]=inline-hits-64 [address-inside]=block-memory [loop-tests]=links [legacy-hits]=inline-hits
                 [registers-by-use]=registers [flags-aside]=lazy-flags
                 [end-links]=links [link-table]=links [direct-links]=links [seat-entry]=links,direct-links [side-exits]=links,link-table [site-links]=links,link-table
                 [address-in-rax]=inline-hits-64,hit-registers,short-hits-64
                 [linear-stack]=inline-hits-64)
for m in "${mechanisms[@]}"; do
    [[ ",$alone," == *",$m,"* ]] || continue
    bases=${base[$m]:-$m}
    others=$(printf '%s\n' "${mechanisms[@]}" | grep -v -x -F -e "$m" $(printf -- '-e %s ' ${bases//,/ }) | paste -sd, -)
    runs+=("$m alone${base[$m]:+ on ${base[$m]}}:$others")
done
for set in ${sets//,/ }; do
    on=${set//+/,}
    for m in ${set//+/ }; do on+=${base[$m]:+,${base[$m]}}; done
    others=$(printf '%s\n' "${mechanisms[@]}" | grep -v -x -F $(printf -- '-e %s ' ${on//,/ }) | paste -sd, -)
    runs+=("$set together:$others")
done
runs+=("all off:$all")
if [[ $mode == --reference ]]; then
    runs=("${runs[0]}")
    rm -f "$kept"
elif [[ $mode == --shard ]]; then
    if [[ ! -f $kept || ! $kept -nt $dir/linux.iso || ! $kept -nt $runner ]]; then
        echo "No interpreted console lines of this image and runner in $kept: --reference makes them"
        exit 1
    fi
    # The translated runs of this shard (the first run is the interpreted one).
    mine=()
    for ((i = shard; i < ${#runs[@]}; i += shards)); do
        mine+=("${runs[i]}")
    done
    runs=("${mine[@]}")
    reference=$kept
fi

# The console lines, without timestamps and timing figures.
console() {
    grep -a '^\[COM1\]' "$1" | sed -E 's/^\[COM1\] *//; s/\[ *[0-9]+\.[0-9]+\] //g' |
        grep -a -v -i -E 'bogomips|mhz|calibrat|clocksource|tsc|lpj|timer|hpet|jiffies|sched_clock|audit\(|system clock|^Memory: [0-9]+K/|[0-9]+ ?(ms|us|usecs|ns)\b' ||
        true
}

status=0
reference=${reference:-}
for run in "${runs[@]}"; do
    name=${run%%:*}
    list=${run#*:}
    log="$out/${name// /_}.log"
    start=$SECONDS
    ZAN_LINUX_LOG="$log" "$here/boot-test.sh" "$runner" "$dir" --set JitDisable="$list" >"$out/result" 2>&1
    code=$?
    echo "$name (JitDisable=\"$list\"): exit $code after $((SECONDS - start)) s"
    if [[ $code -ne 0 ]]; then
        tail -n 12 "$out/result"
        status=1
        continue
    fi
    if [[ -z $reference ]]; then
        console "$log" >"$out/reference"
        reference=$out/reference
        [[ $mode == --reference ]] && cp "$out/reference" "$kept"
    elif ! diff <(cat "$reference") <(console "$log") >"$out/diff"; then
        # The same lines with a few in another place: the kernel's
        # asynchronous probes print in the order the interrupts give them.
        moved=$(grep -c '^[<>]' "$out/diff")
        if [[ $moved -le 8 ]] && diff <(sort "$reference") <(console "$log" | sort) >/dev/null; then
            echo "$name: the interpreted run's lines, $((moved / 2)) in another order:"
            grep '^[<>]' "$out/diff" | sort -u -k2 | sed 's/^[<>] /  /'
        else
            echo "$name: the console differs from the interpreted run's:"
            head -n 40 "$out/diff"
            status=1
        fi
    fi
done
if [[ $status -eq 0 ]]; then
    if [[ $mode == --reference ]]; then
        echo "the interpreted run's console lines: $kept"
    else
        echo "every run reached the marker with the interpreted run's console lines"
    fi
fi
exit $status
