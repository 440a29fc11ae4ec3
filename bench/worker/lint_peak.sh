#!/usr/bin/env bash
# Peak memory of a whole lint through the echo peer, on a folder that
# `worker_bench --lint-project DIR` wrote. Prints the files compiled, vexo's own peak (its VmHWM,
# read while it runs) and /usr/bin/time's maximum resident set size, which is the largest of vexo
# and the processes it reaped: the echo peer among them, whose answers can be the larger.
# Usage: lint_peak.sh VEXO DIR [FILES]   (FILES: --max-files, default 400)
set -euo pipefail
vexo=$(realpath "$1") dir=$(realpath "$2") n=${3:-400}
cd "$dir/project"
XDG_CACHE_HOME="$dir/cache" /usr/bin/time -f %M -o "$dir/time.txt" \
  "$vexo" lint --dlc "$dir/dlc" --fresh --max-files "$n" src >"$dir/lint.json" 2>"$dir/lint.err" &
timer=$!
pid=""
while [ -z "$pid" ] && kill -0 "$timer" 2>/dev/null; do pid=$(pgrep -P "$timer" || true); done
peak=0
while [ -n "$pid" ] && hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null) &&
  [ -n "$hwm" ]; do
  peak=$hwm
  sleep 0.005
done
wait "$timer" || true
compiled=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["summary"]["compiled"])' \
  "$dir/lint.json")
echo "compiled=$compiled vexo_peak_kb=$peak time_max_rss_kb=$(tail -1 "$dir/time.txt")"
