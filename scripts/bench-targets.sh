#!/usr/bin/env bash
# Every figure of the engine's targets in one run, printed as one table
# (bench/targets.py), the one docs/performance.md carries:
#  - the paired ratios of quarn-bench's bench_target_* benchmarks on the short,
#    realistic and adversarial shapes (bench/bench_targets.cpp);
#  - the SQL comparison on the realistic 10M profile: DuckDB on two threads, its
#    two exact forms, against the engine's column entry (bench/duckdb);
#  - a 100-million-sample realistic .qprof: `query --jobs 2` (wall time, samples
#    a second, peak memory), `convert` of it to .qprof, and its size;
#  - the held 10M realistic profile: load_profile_columns and Python's
#    quarn.load, bytes a sample.
#
#   scripts/bench-targets.sh [--quick] [--baseline BUILD]
#
# --quick runs the ratios on the realistic shape only, without the SQL
# comparison and the 100M file. --baseline BUILD names the build folder of an
# older checkout (its bench/quarn-bench): the records entry's default query at
# 10M is then timed in both builds, alternated three times, and the 100M file
# is also written by the older build, for its size. The profiles are
# written afresh into build/bench-data by this build's writer (the 100M file takes
# about 300 MB).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=""
baseline=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --baseline) baseline=$2; shift ;;
    *) echo "bench-targets.sh: unknown argument '$1' (--quick, --baseline BUILD)" >&2; exit 2 ;;
  esac
  shift
done

scripts/install-deps.sh build bench python
build=build/release
cmake --preset release -DQUARN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j2 --target quarn-bench quarn-bench-reading quarn-bench-duckdb-export \
  quarn-profile quarn_python_native
quarn="$build/tools/quarn-profile/quarn-profile"
data=build/bench-data
out=build/bench-targets
mkdir -p "$data" "$out"
rm -f "$out"/*.json "$out"/measures.txt
measures="$out/measures.txt"
echo "load_start $(cut -d' ' -f1 /proc/loadavg)" >>"$measures"

shapes="short realistic adversarial"
[ -n "$quick" ] && shapes="realistic"
for shape in $shapes; do
  echo "== ratios, shape $shape; load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  QUARN_BENCH_SHAPE=$shape "$build/bench/quarn-bench" --benchmark_filter='^bench_target_' \
    --benchmark_out="$out/shape-$shape.json" --benchmark_out_format=json >&2
done

# The records entry at 10M, against an older build, alternated.
if [ -n "$baseline" ]; then
  for round in 1 2 3; do
    for side in old new; do
      binary="$build/bench/quarn-bench"
      [ "$side" = old ] && binary="$baseline/bench/quarn-bench"
      QUARN_BENCH_SHAPE=realistic "$binary" --benchmark_filter='^bench_default_query/samples:10000000/' \
        --benchmark_out="$out/records-$side-$round.json" --benchmark_out_format=json >/dev/null
    done
  done
fi

# Runs a command under /usr/bin/time and appends "NAME wall cpu peak_kb" to the measures.
timed() {
  local name=$1
  shift
  local log
  log=$(mktemp)
  /usr/bin/time -f '%e %U %S %M' -o "$log" "$@" >/dev/null
  awk -v name="$name" '{ printf "%s %s %.2f %s\n", name, $1, $2 + $3, $4 }' "$log" >>"$measures"
  rm -f "$log"
}

# The held profile: load_profile_columns, and quarn.load beside a Python that
# only imports the package.
held="$data/10m-realistic.qprof"
"$quarn" generate --shape realistic --tiles 1250 --samples-per-tile 8000 --seed 7 -o "$held"
echo "held_samples 10000000" >>"$measures"
timed held_columns "$build/bench/quarn-bench-reading" load-columns "$held"
export PYTHONPATH="$PWD/$build/python"
timed python_import /usr/bin/python3 -c 'import quarn'
timed python_load /usr/bin/python3 -c "import quarn; profile = quarn.load('$held')"

if [ -z "$quick" ]; then
  echo "== the SQL comparison; load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  "$build/bench/quarn-bench-duckdb-export" realistic 10000000 "$scratch" >&2
  node bench/duckdb/run.mjs "$scratch" "$out/duckdb.json" >&2
  rm -rf "$scratch"

  echo "== the 100M file; load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  big="$data/100m-realistic.qprof"
  "$quarn" generate --shape realistic --tiles 1216 --samples-per-tile 82237 --seed 7 -o "$big"
  echo "big_samples $((1216 * 82237))" >>"$measures"
  echo "big_bytes $(stat -c %s "$big")" >>"$measures"
  for round in 1 2; do
    timed big_query "$quarn" query --jobs 2 "$big" -o /dev/null
  done
  # The same profile written by the older build, for the size of today's file.
  old_quarn="$baseline/tools/quarn-profile/quarn-profile"
  if [ -n "$baseline" ] && [ -x "$old_quarn" ]; then
    old_big="$data/100m-realistic.older.qprof"
    "$old_quarn" generate --shape realistic --tiles 1216 --samples-per-tile 82237 --seed 7 -o "$old_big"
    echo "older_bytes $(stat -c %s "$old_big")" >>"$measures"
    rm -f "$old_big"
  fi
  converted="$data/100m-realistic.converted.qprof"
  timed big_convert "$quarn" convert "$big" -o "$converted"
  echo "converted_bytes $(stat -c %s "$converted")" >>"$measures"
  rm -f "$converted"
fi
echo "load_end $(cut -d' ' -f1 /proc/loadavg)" >>"$measures"

python3 bench/targets.py "$out"
