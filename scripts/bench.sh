#!/usr/bin/env bash
# Builds the release preset, runs every benchmark and prints one line per
# measured case against the baseline measured in the same run:
#   ratio BM_X = <measured/baseline> (target <= T)
# Targets live in bench/targets.txt. The script reports; it does not fail on a
# missed target (machines are noisy). It fails, naming the case, when a case
# reports an error (its path did not do the work) or when a case with a ratio
# target has no baseline in the run.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
source scripts/jobs.sh
cmake --preset release
cmake --build --preset release -j "$jobs"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for bin in build/release/bench/ips_bench_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  echo "== $name"
  "$bin" --benchmark_repetitions="${BENCH_REPETITIONS:-3}" --benchmark_report_aggregates_only=true \
         --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >/dev/null
done
python3 scripts/bench_report.py bench/targets.txt "$out"/*.json
