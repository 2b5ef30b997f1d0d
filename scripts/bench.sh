#!/usr/bin/env bash
# Builds the benchmark suite in build/bench (Release) and runs it: every query
# on generated profiles of 1 and 10 million samples, next to the floor.
#   scripts/bench.sh [--huge-pages | --warm-allocator] [quarn-bench options, e.g. --benchmark_filter=default]
#   scripts/bench.sh --shapes [quarn-bench options]
# --shapes runs the query scenarios once per profile shape (short, realistic,
# adversarial; QUARN_BENCH_SHAPE) and prints one summary table of their
# ratios to the floor (bench/summary.py); the JSON of each run stays in
# build/bench/shape-<name>.json.
# --huge-pages backs malloc's memory with transparent huge pages and grows its
# heaps 64 MiB at a time (glibc tunables), as the quarn-profile command does
# for itself.
# --warm-allocator keeps freed memory in the process between queries (glibc
# tunables), so that a query's working memory is not faulted in afresh each time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build bench

shapes=""
if [ "${1:-}" = "--shapes" ]; then
  shift
  shapes="short realistic adversarial"
fi

if [ "${1:-}" = "--huge-pages" ]; then
  shift
  export GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864
elif [ "${1:-}" = "--warm-allocator" ]; then
  shift
  export GLIBC_TUNABLES=glibc.malloc.trim_threshold=4294967296:glibc.malloc.mmap_threshold=4294967296
fi

build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_BENCHMARKS=ON \
  -DQUARN_BUILD_TOOLS=ON -DQUARN_SANITIZE=OFF >/dev/null
cmake --build "$build" -j2 --target quarn-bench
if [ -z "$shapes" ]; then
  exec "$build/bench/quarn-bench" --benchmark_counters_tabular=true "$@"
fi
scenarios='^bench_(floor|default_query|kernel_filter|metadata_filter|at_offset|matches_nothing|group_by_[a-z]+|sample_limit_100000)/'
outputs=()
for shape in $shapes; do
  echo "== shape $shape; load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  QUARN_BENCH_SHAPE=$shape "$build/bench/quarn-bench" --benchmark_counters_tabular=true \
    --benchmark_filter="$scenarios" --benchmark_out="$build/shape-$shape.json" \
    --benchmark_out_format=json "$@"
  outputs+=("$build/shape-$shape.json")
done
echo "== load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
python3 bench/summary.py "${outputs[@]}"
