#!/bin/sh
# Builds the fuzz targets with clang and the sanitizers and runs each for a
# given number of seconds on one core, on a corpus that starts from the seed
# modules and grows across runs; prints each target's inputs per second and
# the coverage it reached. Findings land in BUILD/fuzz-findings/TARGET/.
#   tests/fuzz/run.sh [SECONDS [TARGET[=SECONDS]...]]
# SECONDS (default 600) is each target's time; TARGET=SECONDS gives one
# target a time of its own. Targets: read and play take any bytes; read-FORMAT
# and play-FORMAT hold every input to one format's reader (mod, s3m, xm, ...);
# without a list, all of them run.
# Environment: FUZZ_BUILD (default build-fuzz), FUZZ_MAX_LEN (default 16384),
# FUZZ_PARALLEL=N runs up to N targets at a time, one core each.
set -eu
case "${1:-}" in
  -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
esac
seconds=${1:-600}
[ $# -gt 0 ] && shift
case "$seconds" in
  ''|*[!0-9]*) echo "run.sh: SECONDS must be a whole number" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
max_len=${FUZZ_MAX_LEN:-16384}
parallel=${FUZZ_PARALLEL:-1}
case "$parallel" in
  ''|*[!0-9]*|0) echo "run.sh: FUZZ_PARALLEL must be a whole number from 1" >&2; exit 2 ;;
esac

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DHX_FUZZ=ON -DHX_SANITIZE=ON \
  -DHX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_seeds fuzz_replay read_fuzzer play_fuzzer -j "$(nproc 2>/dev/null || echo 2)"

known=$("$build/tests/fuzz/fuzz_replay" --targets)
targets=${*:-$known}
for entry in $targets; do
  t=${entry%%=*}
  if ! printf '%s\n' "$known" | grep -qx -- "$t"; then
    echo "run.sh: no target $t (targets: $(echo $known))" >&2
    exit 2
  fi
  case "$entry" in
    *=*) s=${entry#*=}; case "$s" in ''|*[!0-9]*) echo "run.sh: $entry: SECONDS must be a whole number" >&2; exit 2 ;; esac ;;
  esac
done

# The seeds; a format's targets start from that format's seeds.
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds/all"
"$build/tests/fuzz/fuzz_seeds" "$seeds/all"
for f in "$seeds"/all/*; do
  ext=${f##*.}
  mkdir -p "$seeds/$ext"
  cp "$f" "$seeds/$ext/"
done

# One target's run; its one-line result goes to BUILD/fuzz-TARGET.result.
fuzz() {
  t=$1
  time=$2
  kind=${t%%-*}
  format=
  case "$t" in *-*) format=${t#*-} ;; esac
  start="$seeds/${format:-all}"
  [ -d "$start" ] || start="$seeds/all"
  corpus="$build/fuzz-corpus/$t"
  findings="$build/fuzz-findings/$t"
  log="$build/fuzz-$t.log"
  mkdir -p "$corpus" "$findings"
  echo "run.sh: fuzzing $t for $time s (log: $log)"
  set +e
  HX_FUZZ_FORMAT=$format "$build/tests/fuzz/${kind}_fuzzer" -max_total_time="$time" -max_len="$max_len" \
    -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 -dict="$here/formats.dict" -entropic_scale_per_exec_time=1 \
    -artifact_prefix="$findings/" "$corpus" "$start" >"$log" 2>&1
  rc=$?
  set -e
  edges=$(sed -n 's/.*Loaded [0-9]* modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  line="$t: ${rate:-?} inputs/s, ${runs:-?} inputs in $time s, coverage ${cov:-?} of ${edges:-?} edges (${ft:-?} features)"
  [ "$rc" -ne 0 ] && line="$line; FINDING (exit $rc), see $log and $findings"
  echo "$line" >"$build/fuzz-$t.result"
  echo "run.sh: $line"
}

running=0
for entry in $targets; do
  t=${entry%%=*}
  time=$seconds
  case "$entry" in *=*) time=${entry#*=} ;; esac
  rm -f "$build/fuzz-$t.result"
  if [ "$parallel" -gt 1 ]; then
    fuzz "$t" "$time" &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
      wait
      running=0
    fi
  else
    fuzz "$t" "$time"
  fi
done
wait

status=0
for entry in $targets; do
  t=${entry%%=*}
  line=$(cat "$build/fuzz-$t.result" 2>/dev/null || echo "$t: no result")
  echo "$line"
  case "$line" in *FINDING*|*"no result"*) status=1 ;; esac
done
exit $status
