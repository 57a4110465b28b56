#!/bin/sh
# Builds the load fuzzer with clang and runs it for a given number of seconds
# (default 600) on a corpus seeded from the S3M writer.
#   tests/fuzz/run_load_fuzzer.sh [seconds] [build directory]
set -eu
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${2:-$root/build-fuzz}
corpus=$here/corpus-run

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DHX_FUZZ=ON -DHX_SANITIZE=ON \
  -DHX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target load_fuzzer load_fuzzer_seeds -j2

mkdir -p "$corpus/queue" "$corpus/seeds" "$corpus/found"
"$build/tests/fuzz/load_fuzzer_seeds" "$corpus/seeds"
cd "$corpus/found"
exec nice -n 10 "$build/tests/fuzz/load_fuzzer" -max_total_time="$seconds" -max_len=70000 \
  -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 "$corpus/queue" "$corpus/seeds"
