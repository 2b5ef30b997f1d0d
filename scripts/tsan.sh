#!/usr/bin/env bash
# Builds the engine's concurrency test, the profile reader's test and the
# balance's reading test with ThreadSanitizer in build/tsan and runs them:
# several threads querying one shared report, profiles read by several threads
# at once, and a balance's two readings of files on several threads. The
# libraries of the programs are configured (QUARN_BUILD_TOOLS) so that the
# balance's reading can be built; only the targets below are.
#   scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/tsan
flags="-fsanitize=thread -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARN_BUILD_TESTS=ON -DQUARN_BUILD_TOOLS=ON -DQUARN_BUILD_BENCHMARKS=OFF \
  -DQUARN_BUILD_FUZZERS=OFF -DQUARN_SANITIZE=OFF -DQUARN_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j2 --target quarn-profile-concurrency-test quarn-profile-self-check \
  quarn-package-profile_stream-test quarn-package-profile_compact-test \
  quarn-query-input-balance_inputs-test

# A reported race fails the run; setarch turns address randomisation off,
# which some kernels need before the sanitizer can map its shadow memory.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
run() {
  if setarch "$(uname -m)" -R true 2>/dev/null; then setarch "$(uname -m)" -R "$@"; else "$@"; fi
}
run "$build/quarn-profile/tests/quarn-profile-concurrency-test"
run "$build/quarn-profile/tests/quarn-profile-self-check"
run "$build/quarn-package/tests/quarn-package-profile_stream-test" "~[damage]"
run "$build/quarn-package/tests/quarn-package-profile_compact-test" "~*damage*"
run "$build/quarn-query-input/quarn-query-input-balance_inputs-test"
echo "tsan.sh: no data race found"
