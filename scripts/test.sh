#!/usr/bin/env bash
# Builds and passes every test: the formatting check, a Release build with warnings as errors and
# the Python package, its pytest suite, the same C++ tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the installed package with
# a consumer built against it, and the extra checks (thread sanitizer,
# fuzzers, browser) where their scripts exist.
set -euo pipefail
cd "$(dirname "$0")/.."

groups=(build test python)
[ -x scripts/fuzz.sh ] && groups+=(fuzz)
[ -x scripts/browser-test.sh ] && groups+=(browser)
scripts/install-deps.sh "${groups[@]}"

# Stages run in order; the script stops at the first one that fails. Each stage ends with its
# wall time and the CPU seconds its processes spent (user + system, from the shell's `times`),
# since the machine may be shared and the wall time alone does not say what a stage costs.
stages=0
stage_name=""
times_file=$(mktemp)
trap 'rm -f "$times_file" "$times_file.cpu"' EXIT
cpu_seconds() {
  # `times` runs in this shell (a command substitution would see a subshell's children only);
  # its second line holds the children's user and system time, as 1m2.345s each.
  times >"$times_file"
  awk 'NR == 2 { total = 0
    for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] }
    printf "%.1f", total }' "$times_file"
}
stage_done() {
  [ -n "$stage_name" ] || return 0
  local now cpu
  now=$(date +%s.%N)
  cpu_seconds >"$times_file.cpu"
  cpu=$(<"$times_file.cpu")
  awk -v name="$stage_name" -v wall="$now - $stage_start" -v cpu="$cpu - $stage_cpu" 'BEGIN {
    split(wall, w, " - "); split(cpu, c, " - ")
    printf "== %s: %.0f s wall, %.0f s CPU\n", name, w[1] - w[2], c[1] - c[2] }'
}
step() {
  stage_done
  printf '\n== %s\n' "$*"
  stages=$((stages + 1))
  stage_name="$*"
  stage_start=$(date +%s.%N)
  cpu_seconds >"$times_file.cpu"
  stage_cpu=$(<"$times_file.cpu")
}

step "Formatting (.clang-format, clang-format 14)"
git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror

step "Release build and tests"
cmake --workflow --preset release

# Debian's interpreter, which has pandas and distributed; not whichever python3 is first on PATH.
step "Python package (pytest, with a Dask cluster of two processes)"
QUARN_BUILD_DIR="$PWD/build/release" PYTHONPATH="$PWD/build/release/python" /usr/bin/python3 -m pytest -p no:cacheprovider -q python/tests

step "Installed package and a consumer built against it"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix" "$times_file" "$times_file.cpu"' EXIT
cmake --install build/release --prefix "$prefix/install" >/dev/null
cmake -S tests/package -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix/install" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
"$prefix/consumer/consumer"
PYTHONPATH="$prefix/install/lib/python3/dist-packages" /usr/bin/python3 -c \
  'import quarn, quarn.dask; assert quarn.query("examples/parallel-kernels.json").totals["sample_count"] == 2'

step "AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset sanitize

if [ -x scripts/tsan.sh ]; then
  step "ThreadSanitizer"
  scripts/tsan.sh
fi
if [ -x scripts/fuzz.sh ]; then
  step "Fuzzers"
  scripts/fuzz.sh "${QUARN_FUZZ_SECONDS:-30}"
fi
if [ -x scripts/browser-test.sh ]; then
  step "HTML report in a browser"
  scripts/browser-test.sh
fi
if [ -x scripts/serve-browser-test.sh ]; then
  step "The page of serve in a browser"
  scripts/serve-browser-test.sh
fi

stage_done
printf '\n== All tests passed\nstages: %d passed, 0 failed\n' "$stages"
