#!/usr/bin/env python3
"""Names the slowest tests of one ctest run with their share of the timeout.

    slowest_tests.py JUNIT_XML TESTS_JSON [COUNT] [LIMIT]

JUNIT_XML is what `ctest --output-junit` wrote, TESTS_JSON what
`ctest --show-only=json-v1` prints (it holds each test's TIMEOUT). Prints
the COUNT (default 5) slowest tests, one line each, and a line for every
test that took more than LIMIT (default 1/3) of its timeout, so that the
margin stays visible. Exits 0 all the same: a busy machine may stretch a
run, and the tests' own timeouts decide whether it failed.
"""

import json
import sys
import xml.etree.ElementTree as ElementTree

DEFAULT_TIMEOUT = 1500.0  # ctest's own when a test sets none


def timeouts(tests_json):
    result = {}
    for test in tests_json.get("tests", []):
        for prop in test.get("properties", []):
            if prop.get("name") == "TIMEOUT":
                result[test["name"]] = float(prop["value"])
    return result


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    count = int(argv[3]) if len(argv) > 3 else 5
    limit = float(argv[4]) if len(argv) > 4 else 1.0 / 3.0
    with open(argv[2], encoding="utf-8") as f:
        limits = timeouts(json.load(f))
    runs = []
    for case in ElementTree.parse(argv[1]).getroot().iter("testcase"):
        name = case.get("name", "")
        seconds = float(case.get("time", "0") or 0)
        timeout = limits.get(name, DEFAULT_TIMEOUT)
        runs.append((seconds / timeout, seconds, timeout, name))
    runs.sort(key=lambda run: run[1], reverse=True)
    print(f"slowest {min(count, len(runs))} of {len(runs)} tests (share of the timeout):")
    for share, seconds, timeout, name in runs[:count]:
        print(f"  {seconds:8.2f} s of {timeout:6.0f} s  {share:6.1%}  {name}")
    over = [run for run in runs if run[0] > limit]
    for share, seconds, timeout, name in sorted(over, reverse=True):
        print(f"  OVER {limit:.0%} of its timeout: {name} took {seconds:.2f} s of {timeout:.0f} s ({share:.1%})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
