#!/usr/bin/env bash
# Installs what is missing, builds the project and runs the whole test suite
# three times:
# - the g++ build (warnings are errors) with every test;
# - the clang build with -Wthread-safety (warnings are errors) under
#   AddressSanitizer + UndefinedBehaviorSanitizer, which is both the clang
#   check and the address check in one build;
# - the g++ build under ThreadSanitizer.
# After each run it names the slowest tests with their share of the timeout
# (and every test above a third of it), so that the margin stays in view.
# JOBS sets the number of parallel jobs (every core otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
source scripts/jobs.sh

status=0
for preset in default clang-asan tsan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  junit="$PWD/build/$preset/ctest-junit.xml"
  rm -f "$junit"
  preset_status=0
  ctest --preset "$preset" -j "$jobs" --output-junit "$junit" || preset_status=$?
  if [[ -f $junit ]]; then
    echo "== $preset"
    ctest --preset "$preset" --show-only=json-v1 > "build/$preset/ctest-tests.json"
    python3 scripts/slowest_tests.py "$junit" "build/$preset/ctest-tests.json"
  fi
  if [[ $preset_status -ne 0 ]]; then
    status=$preset_status
    break
  fi
done
exit "$status"
