#!/usr/bin/env bash
# Runs the whole test suite under a sanitizer: scripts/sanitize.sh asan|tsan
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-asan}
case "$preset" in
  asan|tsan) ;;
  *) echo "usage: $0 asan|tsan" >&2; exit 2 ;;
esac
./scripts/install-deps.sh
source scripts/jobs.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
