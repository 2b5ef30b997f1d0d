#!/usr/bin/env bash
# Builds the project in Release and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test
cmake --preset release >/dev/null
cmake --build --preset release
build/release/quarn-profile/tests/quarn-profile-self-check
