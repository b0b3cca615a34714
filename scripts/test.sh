#!/usr/bin/env bash
# Installs what is missing, builds the project and runs the whole test suite
# three times:
# - the g++ build (warnings are errors) with every test;
# - the clang build with -Wthread-safety (warnings are errors) under
#   AddressSanitizer + UndefinedBehaviorSanitizer, which is both the clang
#   check and the address check in one build;
# - the g++ build under ThreadSanitizer.
# JOBS sets the number of parallel jobs (every core otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
source scripts/jobs.sh

for preset in default clang-asan tsan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
