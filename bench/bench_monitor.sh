#!/usr/bin/env bash
# Whole-process benchmark of live-file monitoring: a fresh instance (lm-indexd, lm-host, the
# sample template, a policy following $LM_TMP/live/*.log), a writer appending access-log records
# at a steady rate for a while, and per record the time from its write to its being searchable
# (median, 99th percentile, maximum), with the CPU seconds lm-host and lm-indexd spent meanwhile.
#
#   bench/bench_monitor.sh [RATE [SECONDS [INTERVAL]]]   default: 2000 records/s, 60 s, 10 s passes
#
# BENCH_BIN  folder of the programs; without it an optimised build is made in build/demo
# BENCH_KEEP=1 keeps the temporary folder
set -euo pipefail

LM_SOURCE=$(cd "$(dirname "$0")/.." && pwd)
LM_KEEP=${BENCH_KEEP:-0}
RATE=${1:-2000}
SECONDS_=${2:-60}
INTERVAL=${3:-10}

if [ -n "${BENCH_BIN:-}" ]; then
  LM_BIN=$BENCH_BIN
else
  cmake -S "$LM_SOURCE" -B "$LM_SOURCE/build/demo" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$LM_SOURCE/build/demo" -j "${JOBS:-$(nproc)}" --target lmctl lm-host lm-indexd lm-genlog logmonitoring >/dev/null
  LM_BIN=$LM_SOURCE/build/demo/bin
fi

# shellcheck source=scripts/lm-instance.sh
. "$LM_SOURCE/scripts/lm-instance.sh"
lm_begin lm-bench-monitor
LM_HOST_VALUES=("Host nMonitorIntervalSeconds $INTERVAL")
lm_start_instance
mkdir -p "$LM_TMP/live"
lm_ctl policy add live --template "$LM_TEMPLATE_NAME" --cloud "$LM_CLOUD" --id 41 --path "$LM_TMP/live/*.log" \
  --property "age ci data after days=3650" >"$LM_TMP/logs/policy.out" 2>&1 || {
  cat "$LM_TMP/logs/policy.out" >&2
  lm_die "the monitored policy could not be entered"
}
echo "rate seconds records median_ms p99_ms max_ms host_cpu_s indexd_cpu_s (passes every $INTERVAL s)"
python3 "$LM_SOURCE/bench/monitor_lag.py" --file "$LM_TMP/live/access.log" --port "$LM_INDEXD_PORT" \
  --host-pid "$LM_HOST_PID" --indexd-pid "$LM_INDEXD_PID" --prefix kqcorelm_41_ --rate "$RATE" --seconds "$SECONDS_"
