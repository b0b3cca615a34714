#!/usr/bin/env bash
# Installs what is missing, builds the project and runs the whole test suite:
# the g++ build with every test, then the clang build with -Wthread-safety
# (warnings are errors), whose tests run as well.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
source scripts/jobs.sh

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset clang
cmake --build --preset clang -j "$jobs"
ctest --preset clang -j "$jobs" -LE stress
