#!/usr/bin/env bash
# Measures the Python package against its targets (python/bench/bench_targets.py):
# quarn.query with frames next to the engine's own time, and quarn.dask.query
# on a LocalCluster of two processes next to one process. Builds the release
# preset's module and command; the generated profiles (about 1.2 GB) are kept
# in build/bench-python for the next run. Extra arguments go to the script,
# e.g. scripts/bench-python.sh --runs 11
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build python
cmake --preset release >/dev/null
cmake --build build/release -j2 --target quarn_python_native quarn-profile
PYTHONPATH="$PWD/build/release/python" /usr/bin/python3 python/bench/bench_targets.py \
  --command build/release/tools/quarn-profile/quarn-profile --work build/bench-python "$@"
