#!/usr/bin/env bash
# Profiles the 64-bit userland workload of tools/bench-boot.sh (or one of its
# real programs) with perf and the translator's jitdump, from the workload's
# start line to its end line on COM1, and prints where the host time of that
# window went by kind of code, then the heaviest symbols with their kind:
# tools/profile-window.sh [TOP]
#   ZAN_BUILD               the runner's build folder (default build/runner)
#   ZAN_LINUX_USERLAND_DIR  the userland image's folder (default
#                           build/linux-userland; made as bench-boot.sh makes it)
#   ZAN_PROFILE_REAL        a real program of bench-boot.sh's real row (perl,
#                           sqlite, xz, sort, bash, bzip2, busybox): its window,
#                           from its start line to its end line, instead
#   ZAN_LINUX_REAL_DIR      the real programs' image folder (default
#                           build/linux-real; made as bench-boot.sh makes it)
# The kinds: the generated chains; their seats (where direct links enter
# them); the link routines chains share; the runner (the functions of
# cpu/interp/frame/runner.cpp and cpu/core/code_cache.cpp, and the entry into
# generated code); the translator's own code; the processor's other code
# (the interpreter, the accessors, paging); the devices and the rest of the
# machine; the rest (libc, the kernel). The C functions get their kind from
# the object file of the runner's libraries that defines them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
top=${1:-25}
build=${ZAN_BUILD:-$root/build/runner}
program=${ZAN_PROFILE_REAL:-}
if [ -n "$program" ]; then
    case " perl sqlite xz sort bash bzip2 busybox " in
        *" $program "*) ;;
        *) echo "profile-window: ZAN_PROFILE_REAL names no real program \"$program\"" >&2; exit 2 ;;
    esac
    dir=${ZAN_LINUX_REAL_DIR:-$root/build/linux-real}
    make=(ZAN_LINUX_REAL=${ZAN_REAL_SCALE:-100})
    marks=("ZAN-REAL $program START" "ZAN-REAL $program END")
else
    dir=${ZAN_LINUX_USERLAND_DIR:-$root/build/linux-userland}
    make=(ZAN_LINUX_WORKLOAD=${ZAN_USERLAND_SCALE:-1})
    marks=(ZAN-USERLAND-START ZAN-USERLAND-END)
fi
runner=$build/zan_run_machine
[ -x "$runner" ] || { echo "profile-window: no $runner: build zan_run_machine first" >&2; exit 1; }
for tool in perf python3 nm; do
    command -v "$tool" >/dev/null || { echo "profile-window: $tool is needed (linux-perf, python3, binutils)" >&2; exit 1; }
done
if ! env ZAN_LINUX_KERNEL=linux-image-amd64 "${make[@]}" "$root/tests/linux/make-iso.sh" "$dir" >/dev/null 2>&1; then
    echo "profile-window: the image could not be made in $dir (tests/linux/make-iso.sh)" >&2
    exit 1
fi
work=$(mktemp -d)
pid=
cleanup() {
    rm -rf "$work"
    if [ -n "$pid" ]; then
        rm -f "/tmp/jit-$pid.dump" "/tmp/perf-$pid.map"
        find /tmp -maxdepth 1 -name "jitted-$pid-*.so" -delete
        if [ -d "$HOME/.debug/tmp" ]; then
            find "$HOME/.debug/tmp" -maxdepth 1 -name "jitted-$pid-*.so" -exec rm -rf {} +
        fi
    fi
}
trap cleanup EXIT
touch "$work/stamp"
# A real program's run stops at its end line.
marker=$(cat "$dir/marker")
[ -n "$program" ] && marker=${marks[1]}
ZAN_JIT_PERF_MAP=1 perf record -q -k mono -F 2000 -o "$work/perf.data" -- \
    "$runner" --set CPUCore=7730h --media cdd0="$dir/linux.iso" --until-com1 "$marker" --seconds 1800 \
    >"$work/com1.txt" 2>&1 &
record=$!
# The window's ends on the clock perf stamps its samples with.
python3 - "$work/com1.txt" "$work/window" "$record" "${marks[@]}" <<'EOF'
import sys, time
log, out, record = sys.argv[1], sys.argv[2], int(sys.argv[3])
marks, got = sys.argv[4:6], []
while len(got) < 2:
    try:
        text = open(log, errors="ignore").read()
    except OSError:
        text = ""
    while len(got) < 2 and marks[len(got)] in text:
        got.append(time.monotonic())
    if len(got) < 2:
        # perf stays a zombie until the shell waits for it.
        try:
            if open("/proc/%d/stat" % record).read().rsplit(")", 1)[1].split()[0] == "Z":
                break
        except OSError:
            break
        time.sleep(0.01)
if len(got) == 2:
    open(out, "w").write("%.6f,%.6f\n" % (got[0], got[1]))
EOF
wait "$record" || true
dump=$(find /tmp -maxdepth 1 -name 'jit-*.dump' -newer "$work/stamp" | head -n 1)
[ -n "$dump" ] && pid=${dump#/tmp/jit-} && pid=${pid%.dump}
if [ ! -s "$work/window" ]; then
    echo "profile-window: the workload's end line did not come (last lines of COM1):" >&2
    tail -n 5 "$work/com1.txt" >&2
    exit 1
fi
[ -n "$dump" ] || { echo "profile-window: no jitdump was written" >&2; exit 1; }
grep -a -m 1 -o "${marks[1]}.*" "$work/com1.txt" || true
if ! perf inject --jit -i "$work/perf.data" -o "$work/jit.data" 2>"$work/inject.txt"; then
    echo "profile-window: perf inject failed:" >&2
    tail -n 5 "$work/inject.txt" >&2
    exit 1
fi
perf report -i "$work/jit.data" --time "$(cat "$work/window")" --sort dso,sym --stdio -q --percent-limit 0 \
    -F overhead,sample,dso,sym 2>/dev/null >"$work/report.txt"
for lib in "$build"/libzan_*.a; do nm -A -C --defined-only "$lib" 2>/dev/null || true; done >"$work/symbols.txt"
python3 - "$work/report.txt" "$work/symbols.txt" "$work/window" "$top" <<'EOF'
import re, sys
report, symbols, window, top = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
RUNNER = {("libzan_cpu.a", "runner.cpp.o"), ("libzan_cpu.a", "code_cache.cpp.o"), ("libzan_jit.a", "enter.cpp.o")}
KINDS = ["generated chains", "seats", "shared link routines", "runner", "translator",
         "processor (interpreter, accessors, paging)", "devices and machine", "rest (libc, kernel, other)"]

def bare(name):
    """The demangled name as perf prints it: without the compiler's clone
    suffixes, its parameter list and qualifiers, and a template's return
    type."""
    name = re.sub(r"(\s+\[clone [^\]]*\])+$", "", name.strip())
    name = re.sub(r"\s+const$", "", name)
    if name.endswith(")"):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(name[i], 0)
            if depth == 0:
                if not name[:i].endswith("(anonymous namespace"):
                    name = name[:i]
                break
    if "<" in name:
        depth = 0
        for i, c in enumerate(name):
            depth += {"(": 1, "<": 1, ")": -1, ">": -1}.get(c, 0)
            if c == " " and depth == 0:
                name = name[i + 1:]
                break
    return name

def library_kind(lib, obj):
    if (lib, obj) in RUNNER:
        return "runner"
    if lib == "libzan_jit.a":
        return "translator"
    if lib in ("libzan_cpu.a", "libzan_cpu_models.a"):
        return "processor (interpreter, accessors, paging)"
    return "devices and machine"

order = {k: i for i, k in enumerate(KINDS)}
kind_of = {}
for line in open(symbols, errors="ignore"):
    m = re.match(r"(?:.*/)?([^/:]+\.a):([^:]+):[0-9a-f]+ [TtWw] (.*)$", line.rstrip("\n"))
    if not m:
        continue
    name, kind = bare(m.group(3)), library_kind(m.group(1), m.group(2))
    if name not in kind_of or order[kind] < order[kind_of[name]]:
        kind_of[name] = kind

# Shares from the sample counts: the printed percentages round the many
# small symbols away.
counts, shares, samples = {}, {k: 0.0 for k in KINDS}, 0
for line in open(report, errors="ignore"):
    m = re.match(r"\s*([\d.]+)%\s+(\d+)\s+(\S+)\s+\[(.)\]\s+(.*)$", line.rstrip("\n"))
    if not m:
        continue
    count, dso, sym = int(m.group(2)), m.group(3), m.group(5).strip()
    samples += count
    if dso.startswith("jitted-"):
        kind = "seats" if " seat chain " in sym else "shared link routines" if sym.startswith("zan shared ") \
            else "generated chains"
    elif m.group(4) == "k":
        kind = "rest (libc, kernel, other)"
    else:
        kind = kind_of.get(bare(sym), "rest (libc, kernel, other)")
    counts[(kind, sym)] = counts.get((kind, sym), 0) + count
if samples == 0:
    sys.exit("profile-window: no samples in the window")
for (kind, sym), count in counts.items():
    shares[kind] += 100.0 * count / samples
rows = sorted(((100.0 * c / samples, kind, sym) for (kind, sym), c in counts.items()), reverse=True)
a, b = (float(x) for x in open(window).read().split(","))
print("window %.2f s, %d samples" % (b - a, samples))
for k in KINDS:
    print("  %6.2f %%  %s" % (shares[k], k))
dispatch = shares["runner"] + shares["shared link routines"]
print("runner and dispatch (the runner and the shared link routines): %.2f %%; with the seats: %.2f %%"
      % (dispatch, dispatch + shares["seats"]))
print("heaviest symbols:")
for share, kind, sym in rows[:top]:
    print("  %6.2f %%  %-42s %s" % (share, kind, sym))
EOF
