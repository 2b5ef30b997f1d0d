#!/usr/bin/env bash
# Measures reading a profile of 10 million samples straight into columns: load_profile_columns
# (wall time and peak resident memory under /usr/bin/time -v) from JSON and from .qprof, for
# the generator's shapes `realistic` and `short`, next to load_profile; then streaming the
# .qprof to runs that take columns and to runs that take records and only count them, on one
# and two threads (samples per second). The files are made once in build/bench-data.
#   scripts/bench-reading.sh [shape...]
set -euo pipefail
cd "$(dirname "$0")/.."

shapes=("$@")
[ ${#shapes[@]} -eq 0 ] && shapes=(realistic short)

cmake --preset release -DQUARN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/release -j2 --target quarn-profile quarn-bench-reading
quarn=build/release/tools/quarn-profile/quarn-profile
reading=build/release/bench/quarn-bench-reading

data=build/bench-data
mkdir -p "$data"

# Runs one reading under /usr/bin/time -v; prints its figures and the peak RSS that time saw.
measure() {
  local label=$1
  shift
  local log
  log=$(mktemp)
  /usr/bin/time -v "$reading" "$@" 2>"$log" | grep -E '^(seconds|samples_per_second) ' |
    tr '\n' ' ' | sed "s/^/$label  /"
  # The machine may be shared: the CPU time of all threads is the steadier figure.
  awk -F': ' '/User time/ { cpu += $2 } /System time/ { cpu += $2 }
    /Maximum resident set size/ { rss = $2 / 1024 }
    END { printf "cpu_seconds %.2f peak_rss_mb %.0f\n", cpu, rss }' "$log"
  rm -f "$log"
}

for shape in "${shapes[@]}"; do
  json="$data/10m-$shape.json"
  qprof="$data/10m-$shape.qprof"
  if [ ! -f "$json" ]; then
    echo "making $json" >&2
    "$quarn" generate --shape "$shape" --tiles 1250 --samples-per-tile 8000 --seed 7 -o "$json"
  fi
  if [ ! -f "$qprof" ]; then
    echo "making $qprof" >&2
    "$quarn" generate --shape "$shape" --tiles 1250 --samples-per-tile 8000 --seed 7 -o "$qprof"
  fi
  echo "== shape $shape: $(du -m "$json" | cut -f1) MB of JSON, $(du -m "$qprof" | cut -f1) MB of .qprof"
  measure "load-columns   qprof" load-columns "$qprof"
  measure "load-records   qprof" load-records "$qprof"
  measure "load-columns   json " load-columns "$json"
  measure "load-records   json " load-records "$json"
  for threads in 1 2; do
    measure "stream-columns qprof x$threads" stream-columns "$qprof" "$threads"
    measure "stream-records qprof x$threads" stream-records "$qprof" "$threads"
  done
done
