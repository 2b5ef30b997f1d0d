#!/usr/bin/env bash
# Builds the quarn-profile command in Release and runs the main job: the
# question "which kernels cost the most phase time?" on the example profile.
# Extra arguments go to the query, e.g. scripts/run.sh --group-by phase --limit 5
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF >/dev/null
cmake --build build/run --target quarn-profile -j"$(nproc)" >/dev/null
if [ $# -eq 0 ]; then set -- --limit 10; fi
exec build/run/tools/quarn-profile/quarn-profile query examples/generated.json "$@"
