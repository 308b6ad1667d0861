#!/bin/sh
# Times the whole test command, scripts/test.sh, and each of its steps:
#   scripts/time-test.sh [--fresh] [runs]
# --fresh removes out/ before each run, as on a fresh clone (the packages
# stay installed); without it, the runs find everything built. Each run's
# whole output goes to a log in ${TMPDIR:-/tmp}; its step lines, its
# status and its total are printed, then every run's total. The figures
# depend on what else the machine does: uptime's load is printed with each.
set -eu
cd "$(dirname "$0")/.."
fresh=0
if [ "${1:-}" = --fresh ]; then
    fresh=1
    shift
fi
runs=${1:-1}
totals=""
run=1
while [ "$run" -le "$runs" ]; do
    [ "$fresh" = 0 ] || rm -rf out
    log=${TMPDIR:-/tmp}/tarvik-time-test-$run.log
    echo "run $run of $runs ($([ "$fresh" = 1 ] && echo fresh || echo built)), load before:$(uptime | sed 's/.*load average://')"
    from=$(date +%s)
    status=0
    scripts/test.sh >"$log" 2>&1 || status=$?
    took=$(($(date +%s) - from))
    grep '^test.sh: ' "$log" | sed 's/^/  /'
    echo "  status $status, $took s in all, load after:$(uptime | sed 's/.*load average://') (log: $log)"
    totals="$totals $took"
    run=$((run + 1))
done
echo "totals (s):$totals"
