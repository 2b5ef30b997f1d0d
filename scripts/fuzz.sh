#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 in build/fuzz and runs each one
# for the given number of seconds (default 60) on a copy of its seed corpus.
# Any crash, leak, sanitizer report or broken check fails the run; the input
# that caused it is kept under build/fuzz/artifacts/.
#   scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case "$seconds" in
  '' | *[!0-9]*) echo "fuzz.sh: seconds-per-target must be a whole number, got '$seconds'" >&2; exit 2 ;;
esac

scripts/install-deps.sh build fuzz

build=build/fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARN_BUILD_FUZZERS=ON -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_TOOLS=OFF \
  -DQUARN_BUILD_BENCHMARKS=OFF -DQUARN_INSTALL=OFF -DQUARN_SANITIZE=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_query fuzz_columns fuzz_profile_load fuzz_partial \
  fuzz_compact_load fuzz_columns_load

artifacts="$build/artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in query columns profile_load partial compact_load columns_load; do
  corpus="$work/$target"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$target"/* "$corpus"/
  options=(-max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048
           -artifact_prefix="$artifacts/$target-")
  [ -f fuzz/"$target".dict ] && options+=(-dict=fuzz/"$target".dict)
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" "${options[@]}" "$corpus" 2>"$work/$target.log"; then
    tail -n 60 "$work/$target.log" >&2
    echo "fuzz.sh: fuzz_$target failed; the input is in $artifacts/" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$work/$target.log" || true
done
echo "fuzz.sh: no failure found"
