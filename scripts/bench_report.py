#!/usr/bin/env python3
"""Pairs every BM_X with BM_X_Baseline from Google Benchmark JSON files and
prints the ratio of their median times against the target in targets.txt; a
case of kind "frames" reports its growth_frames counter (memory growth in
frames) against the target."""
import json
import sys


def load_targets(path):
    targets = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) == 3:
                targets[line[0]] = (line[1], float(line[2]))
    return targets


def main():
    targets = load_targets(sys.argv[1])
    times = {}
    counters = {}
    for path in sys.argv[2:]:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            if b.get("aggregate_name", "median") != "median":
                continue
            times[name] = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            counters[name] = b
    for name in sorted(times):
        if name.endswith("_Baseline") or "_Baseline/" in name:
            continue
        key = name.split("/")[0]
        base_name = name.replace(key, key + "_Baseline", 1)
        kind, target = targets.get(key, (None, None))
        if kind == "ns":
            print(f"time  {name} = {times[name]:.2f} ns (target <= {target:g} ns)")
        if kind == "frames" and "growth_frames" in counters[name]:
            print(f"memory {name} = {counters[name]['growth_frames']:.2f} frames of growth (target <= {target:g})")
        if base_name in times and times[base_name] > 0:
            ratio = times[name] / times[base_name]
            shown = f"target <= {target:g}" if kind == "ratio" else "no ratio target"
            print(f"ratio {name} = {ratio:.2f} ({shown})  [{times[name]:.1f} ns vs {times[base_name]:.1f} ns]")
        allocs = counters[name].get("allocs_per_iter")
        if allocs is not None:
            print(f"allocs {name} = {allocs:g} per iteration")


if __name__ == "__main__":
    main()
