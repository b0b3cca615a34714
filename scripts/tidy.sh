#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the product's sources
# (their headers included), every finding an error; exits non-zero on any
# finding. The tools, tests and benchmarks are not checked. Uses the compile
# commands of the default preset.
#   scripts/tidy.sh            every source
#   scripts/tidy.sh REGEX      only the sources whose path matches REGEX
# JOBS sets the number of parallel clang-tidy runs (default every core).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
source scripts/jobs.sh
cmake --preset default >/dev/null

root=$(pwd)
folders='service|common|scheduler|executor|request|pipeline|serialize|stage|device|host|platform'
filter=${1:-"^$root/($folders)/"}
run-clang-tidy -p build/default -j "$jobs" -quiet "$filter"
