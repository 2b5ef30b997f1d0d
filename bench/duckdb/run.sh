#!/usr/bin/env bash
# The SQL comparison: exports a generated profile to CSV with quarn-profile's
# own answers and timings (quarn-bench-duckdb-export), then runs the same two
# queries in DuckDB on two threads, checks the rows and prints the ratios.
#   bench/duckdb/run.sh [SHAPE [SAMPLES [SUMMARY.json]]]     # default: realistic 10000000
# SUMMARY.json, when given, receives the timings and the row checks as JSON.
# The CSV of 10 million samples takes about 1 GB in a temporary directory,
# removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
shape=${1:-realistic}
samples=${2:-10000000}
summary=${3:-}

scripts/install-deps.sh build bench
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_BENCHMARKS=ON \
  -DQUARN_BUILD_TOOLS=ON -DQUARN_SANITIZE=OFF >/dev/null
cmake --build "$build" -j2 --target quarn-bench-duckdb-export

directory=$(mktemp -d)
trap 'rm -rf "$directory"' EXIT
echo "shape $shape, $samples samples; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/quarn-bench-duckdb-export" "$shape" "$samples" "$directory"
node bench/duckdb/run.mjs "$directory" ${summary:+"$summary"}
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
