#!/usr/bin/env python3
"""Pairs every BM_X with BM_X_Baseline from Google Benchmark JSON files
(whichever timer each of the two used) and prints the ratio of their median
times against the target in targets.txt; a case of kind "frames" reports its
growth_frames counter (memory growth in frames) against the target.

Exits 1, naming the case, when a case reported an error (a benchmark that
saw its path fail would otherwise show as a fast success) or when a case
with a ratio target has no baseline measured in the same run."""
import json
import sys

UNITS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


def load_targets(path):
    targets = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) == 3:
                targets[line[0]] = (line[1], float(line[2]))
    return targets


def is_baseline(name):
    return name.endswith("_Baseline") or "_Baseline/" in name


def untimed(name):
    """The run name without the timer it used: a case timed on the wall
    clock pairs with a baseline that times its own iterations (the longer of
    two overlapping stages, say)."""
    for suffix in ("/real_time", "/manual_time"):
        if name.endswith(suffix):
            return name[: -len(suffix)]
    return name


def load_runs(paths):
    """Median times in ns by run name, the median records, and the error
    message of every run that reported one."""
    times = {}
    counters = {}
    errors = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            if b.get("error_occurred"):
                errors.setdefault(name, b.get("error_message", "error occurred"))
                continue
            if b.get("aggregate_name", "median") != "median":
                continue
            times[name] = b["real_time"] * UNITS[b.get("time_unit", "ns")]
            counters[name] = b
    return times, counters, errors


def report(targets, times, counters, errors):
    """Prints one line per measured case; returns the problems found."""
    problems = [f"{name}: reported an error: {message}" for name, message in sorted(errors.items())]
    baselines = {untimed(name): name for name in list(times) + list(errors) if is_baseline(name)}
    for name in sorted(times):
        if is_baseline(name) or name in errors:
            continue
        key = name.split("/")[0]
        base_name = name.replace(key, key + "_Baseline", 1)
        base_name = baselines.get(untimed(base_name), base_name)
        kind, target = targets.get(key, (None, None))
        if kind == "ns":
            print(f"time  {name} = {times[name]:.2f} ns (target <= {target:g} ns)")
        if kind == "frames" and "growth_frames" in counters[name]:
            print(f"memory {name} = {counters[name]['growth_frames']:.2f} frames of growth (target <= {target:g})")
        if base_name in times and times[base_name] > 0:
            ratio = times[name] / times[base_name]
            shown = f"target <= {target:g}" if kind == "ratio" else "no ratio target"
            print(f"ratio {name} = {ratio:.2f} ({shown})  [{times[name]:.1f} ns vs {times[base_name]:.1f} ns]")
        elif kind == "ratio" and base_name not in errors:
            problems.append(f"{name}: no baseline {base_name} measured in this run")
        allocs = counters[name].get("allocs_per_iter")
        if allocs is not None:
            print(f"allocs {name} = {allocs:g} per iteration")
    return problems


def main():
    if len(sys.argv) < 3:
        print(f"usage: {sys.argv[0]} TARGETS JSON...", file=sys.stderr)
        return 2
    targets = load_targets(sys.argv[1])
    problems = report(targets, *load_runs(sys.argv[2:]))
    for problem in problems:
        print(f"FAILED {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
