#!/bin/sh
# Measures how long tarvik-native (32-bit, under Wine) takes in each case of
# the front-end guide's table of longest runs, and writes the figures into
# docs/frontends.md, between its "measured" markers. The cases are those of
# the LongestRun tests, run one at a time.
#   scripts/timings.sh            TIMINGS_REPS=N repetitions (3)
# It starts and stops the wineserver of a Wine prefix of its own
# (out/prefix-timings), so a test run beside it is not disturbed.
set -eu
cd "$(dirname "$0")/.."
reps=${TIMINGS_REPS:-3}
prefix=$PWD/out/prefix-timings
wine_started=

stop_wine() {
    [ -z "$wine_started" ] || sh scripts/wine.sh stop "$prefix"
}
trap stop_wine EXIT

cmake --preset win32 >/dev/null
cmake --build --preset win32 --target longest_run_test >/dev/null
sh scripts/wine.sh start "$prefix"
wine_started=1

out=$(mktemp)
load_before=$(cut -d' ' -f1 /proc/loadavg)
i=0
while [ "$i" -lt "$reps" ]; do
    i=$((i + 1))
    echo "timings: run $i of $reps" >&2
    WINEPREFIX=$prefix WINEDEBUG=-all TARVIK_TIMINGS_ONE_AT_A_TIME=1 \
        /usr/lib/wine/wine out/build/win32/tests/bin/longest_run_test.exe </dev/null >>"$out" 2>&1 || {
        cat "$out" >&2
        echo "timings: a case failed; nothing written" >&2
        exit 1
    }
done

python3 - "$out" "$reps" docs/frontends.md "$load_before $(cut -d' ' -f1 /proc/loadavg)" <<'PY'
import re, statistics, sys, time
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
runs = {}
start = []
for line in lines:
    m = re.match(r"longest-run: (.+)/(\w+) ([\d.]+) s, status (\d+), ([\d.]+) s with", line)
    if m:
        runs.setdefault(m.group(1), {}).setdefault(m.group(2), []).append((float(m.group(3)), m.group(4)))
        start.append(float(m.group(5)) - float(m.group(3)))
commands = ["SimRunning", "LoadFlight", "LoadFlightPlan"]
table = ["| Case | " + " | ".join(commands) + " |", "|---|---|---|---|"]
for case, by_command in runs.items():
    cells = []
    for command in commands:
        seen = by_command.get(command)
        if not seen:
            cells.append("")
            continue
        seconds = [s for s, _ in seen]
        statuses = sorted({status for _, status in seen})
        cells.append("%.1f s (%.1f), %s" % (statistics.median(seconds), max(seconds), "/".join(statuses)))
    table.append("| %s | %s |" % (case, " | ".join(cells)))
before, after = sys.argv[4].split()
note = ("Measured by `scripts/timings.sh` on %s: tarvik-native, 32-bit, under Wine 8 (emulated by qemu) on "
        "2 cores (load average %s before, %s after), %s run(s) of each case, one at a time; "
        "the program's own time from its trace, median (longest), and the exit status. "
        "Starting and ending the process took %.1f s more (median)." %
        (time.strftime("%Y-%m-%d"), before, after, sys.argv[2], statistics.median(start) if start else float("nan")))
for line in lines:
    m = re.match(r"flood, untraced: flood/SimRunning ([\d.]+) s, status (\d+)", line)
    if m:
        note += (" SimRunning against a flood of 1,000,000 messages (no trace, so the process's start included): "
                 "%s s, status %s." % (m.group(1), m.group(2)))
path = sys.argv[3]
text = open(path, encoding="utf-8").read()
begin, end = "<!-- measured: begin -->", "<!-- measured: end -->"
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
open(path, "w", encoding="utf-8").write(head + begin + "\n" + note + "\n\n" + "\n".join(table) + "\n" + end + tail)
print("\n".join([note, ""] + table))
PY
rm -f "$out"
