#!/bin/sh
# The benchmarks in full, after the README's setup: the client library
# against the transport alone under Wine (64-bit, then 32-bit), and the
# framer natively. Each prints one table of ratios measured in the same run.
#   scripts/bench.sh [win64] [win32] [native]    (all three by default)
#   BENCH_REPS=N                                  repetitions (7)
# It starts and stops the wineserver of a Wine prefix of its own
# (out/prefix-bench), so a test run beside it is not disturbed.
set -eu
cd "$(dirname "$0")/.."
reps=${BENCH_REPS:-7}
targets=${*:-win64 win32 native}
prefix=$PWD/out/prefix-bench
wine_started=

stop_wine() {
    [ -z "$wine_started" ] || sh scripts/wine.sh stop "$prefix"
}
trap stop_wine EXIT

for target in $targets; do
    case $target in
    win64 | win32)
        cmake --preset "$target" >/dev/null
        cmake --build --preset "$target" --target transport_bench >/dev/null
        if [ -z "$wine_started" ]; then
            sh scripts/wine.sh start "$prefix"
            wine_started=1
        fi
        loader=/usr/lib/wine/wine64
        [ "$target" = win64 ] || loader=/usr/lib/wine/wine
        echo "== transport, $target"
        WINEPREFIX=$prefix WINEDEBUG=-all $loader "out/build/$target/bench/transport_bench.exe" --reps "$reps"
        ;;
    native)
        cmake --preset native-bench >/dev/null
        cmake --build --preset native-bench >/dev/null
        echo "== framer, native"
        json=$(mktemp)
        out/build/native-bench/bench/framer_bench --benchmark_repetitions="$reps" \
            --benchmark_format=json >"$json" 2>/dev/null
        python3 - "$json" "$reps" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
rate = {}
for run in runs:
    if run.get("run_type") == "iteration":
        name, size = run["run_name"].split("/")
        rate.setdefault((name, size), []).append(run["bytes_per_second"])
def cell(a, b, size):
    ratios = sorted(x / y for x, y in zip(rate[(a, size)], rate[(b, size)]))
    return "%.3f/%.3f/%.3f" % (ratios[0], ratios[len(ratios) // 2], ratios[-1])
sizes = sorted({size for _, size in rate}, key=int)
print("%s repetition(s); byte-rate ratios, min/median/max" % sys.argv[2])
print("%-32s" % "" + "".join(" %20s" % s for s in sizes))
for a, b in [("asUsed", "reusedBlock"), ("asUsed", "memcpyOnly"), ("reusedBlock", "memcpyOnly")]:
    print("%-32s" % ("framer %s / %s" % (a, b)) + "".join(" %20s" % cell(a, b, s) for s in sizes))
PY
        rm -f "$json"
        ;;
    *)
        echo "usage: scripts/bench.sh [win64] [win32] [native]" >&2
        exit 2
        ;;
    esac
done
