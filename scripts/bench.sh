#!/usr/bin/env bash
# Builds the benchmark suite in build/bench (Release) and runs it: every query
# on generated profiles of 1 and 10 million samples, next to the floor.
#   scripts/bench.sh [--huge-pages | --warm-allocator] [quarn-bench options, e.g. --benchmark_filter=default]
# --huge-pages backs malloc's memory with transparent huge pages and grows its
# heaps 64 MiB at a time (glibc tunables), as the quarn-profile command does
# for itself.
# --warm-allocator keeps freed memory in the process between queries (glibc
# tunables), so that a query's working memory is not faulted in afresh each time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build bench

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
"$build/bench/quarn-bench" --benchmark_counters_tabular=true "$@"
