#!/bin/sh
# Builds the fuzz targets with clang and the sanitizers and runs each for a
# given number of seconds on one core, on a corpus that starts from the seed
# modules and grows across runs; prints each target's inputs per second and
# the coverage it reached. Findings land in BUILD/fuzz-findings/TARGET/.
#   tests/fuzz/run.sh [SECONDS [TARGET...]]     (default 600 s; targets: read play)
# Environment: FUZZ_BUILD (default build-fuzz), FUZZ_MAX_LEN (default 16384),
# FUZZ_PARALLEL=1 runs the targets at the same time, one core each.
set -eu
case "${1:-}" in
  -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
esac
seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=${*:-read play}
case "$seconds" in
  ''|*[!0-9]*) echo "run.sh: SECONDS must be a whole number" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
max_len=${FUZZ_MAX_LEN:-16384}

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DHX_FUZZ=ON -DHX_SANITIZE=ON \
  -DHX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
programs=fuzz_seeds
for t in $targets; do programs="$programs ${t}_fuzzer"; done
# shellcheck disable=SC2086
cmake --build "$build" --target $programs -j "$(nproc 2>/dev/null || echo 2)"

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
"$build/tests/fuzz/fuzz_seeds" "$seeds"

# One target's run; its one-line result goes to BUILD/fuzz-TARGET.result.
fuzz() {
  t=$1
  corpus="$build/fuzz-corpus/$t"
  findings="$build/fuzz-findings/$t"
  log="$build/fuzz-$t.log"
  mkdir -p "$corpus" "$findings"
  echo "run.sh: fuzzing $t for $seconds s (log: $log)"
  set +e
  "$build/tests/fuzz/${t}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" \
    -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 -dict="$here/formats.dict" \
    -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1
  rc=$?
  set -e
  edges=$(sed -n 's/.*Loaded [0-9]* modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  line="$t: ${rate:-?} inputs/s, ${runs:-?} inputs, coverage ${cov:-?} of ${edges:-?} edges (${ft:-?} features)"
  [ "$rc" -ne 0 ] && line="$line; FINDING (exit $rc), see $log and $findings"
  echo "$line" >"$build/fuzz-$t.result"
  echo "run.sh: $line"
}

for t in $targets; do
  rm -f "$build/fuzz-$t.result"
  if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then fuzz "$t" & else fuzz "$t"; fi
done
wait

status=0
for t in $targets; do
  line=$(cat "$build/fuzz-$t.result" 2>/dev/null || echo "$t: no result")
  echo "$line"
  case "$line" in *FINDING*|*"no result"*) status=1 ;; esac
done
exit $status
