#!/usr/bin/env bash
# What the trace points cost, each case beside its baseline from the same run:
# - BM_ProcessImageCallTraceOff: BM_ProcessImageCall of the release build
#   (trace points compiled in, tracing off) against the same case of a
#   release build configured with IPS_TRACE_POINTS=OFF (build/release-notrace),
#   the two binaries run in turns (target 1.02);
# - BM_ProcessImageTraced: BM_ProcessImage's runs with tracing on against
#   the same runs with tracing off (target 1.05).
# Like bench.sh it reports and does not fail on a missed target.
# ROUNDS sets the turns of each binary (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
source scripts/jobs.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target ips_bench_FrontEnd ips_bench_ProcessImage
cmake --preset release -B build/release-notrace -DIPS_TRACE_POINTS=OFF -DIPS_BUILD_TESTS=OFF >/dev/null
cmake --build build/release-notrace -j "$jobs" --target ips_bench_FrontEnd

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
rounds=${ROUNDS:-5}
for round in $(seq "$rounds"); do
  for build in release release-notrace; do
    build/$build/bench/ips_bench_FrontEnd --benchmark_filter='^BM_ProcessImageCall/' \
      --benchmark_repetitions=3 --benchmark_out="$out/call-$build-$round.json" --benchmark_out_format=json >/dev/null
  done
done
build/release/bench/ips_bench_ProcessImage --benchmark_filter='^BM_ProcessImageTraced' \
  --benchmark_repetitions="$((rounds * 2))" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$out/traced.json" --benchmark_out_format=json >/dev/null

# The calls of both builds as one case and its baseline, with the median of
# every repetition of every round.
python3 - "$out" <<'PY'
import glob, json, os, statistics, sys
out = sys.argv[1]
UNITS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
def runs(build):
    times = []
    for path in glob.glob(os.path.join(out, f"call-{build}-*.json")):
        for b in json.load(open(path))["benchmarks"]:
            if b.get("run_type") == "iteration" and not b.get("error_occurred"):
                times.append(b["real_time"] * UNITS[b.get("time_unit", "ns")])
    return times
cases = {"BM_ProcessImageCallTraceOff": runs("release"), "BM_ProcessImageCallTraceOff_Baseline": runs("release-notrace")}
benchmarks = [{"name": name, "run_name": name, "aggregate_name": "median", "real_time": statistics.median(t),
               "time_unit": "ns"} for name, t in cases.items() if t]
json.dump({"benchmarks": benchmarks}, open(os.path.join(out, "call.json"), "w"))
PY
python3 scripts/bench_report.py bench/targets.txt "$out/call.json" "$out/traced.json"
