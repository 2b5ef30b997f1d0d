#!/usr/bin/env bash
# Builds and passes every test: a Release build with warnings as errors, the
# same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# installed package with a consumer built against it, and the extra checks
# (thread sanitizer, fuzzers, browser) where their scripts exist.
set -euo pipefail
cd "$(dirname "$0")/.."

groups=(build test)
[ -x scripts/fuzz.sh ] && groups+=(fuzz)
[ -x scripts/browser-test.sh ] && groups+=(browser)
scripts/install-deps.sh "${groups[@]}"

# Stages run in order; the script stops at the first one that fails.
stages=0
step() {
  printf '\n== %s\n' "$*"
  stages=$((stages + 1))
}

step "Release build and tests"
cmake --workflow --preset release

step "Installed package and a consumer built against it"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix/install" >/dev/null
cmake -S tests/package -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix/install" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
"$prefix/consumer/consumer"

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

printf '\n== All tests passed\nstages: %d passed, 0 failed\n' "$stages"
