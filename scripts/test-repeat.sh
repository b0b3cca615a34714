#!/usr/bin/env bash
# Runs every built test binary of a preset in one process each, repeated and
# shuffled, to find tests that depend on process state or on test order (ctest
# hides them by giving every test case a process of its own):
#   scripts/test-repeat.sh [preset] [repeat]
# e.g. scripts/test-repeat.sh default 20, scripts/test-repeat.sh tsan 5
# The preset must be built (default: default, repeat 20). JOBS binaries run
# at once (default: every core). Prints one line per binary and the output of
# each failed one; exits 1 when any binary failed.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
repeat=${2:-20}
case "$repeat" in
  '' | *[!0-9]*)
    echo "usage: $0 [preset] [repeat count]" >&2
    exit 2
    ;;
esac
tests="build/$preset/tests"
if [ ! -d "$tests" ]; then
  echo "$tests does not exist: build the preset first (cmake --preset $preset && cmake --build --preset $preset)" >&2
  exit 2
fi
jobs=${JOBS:-$(nproc)}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Test binaries are the executables named <folder>_<Name>_{test,itest,stress}.
mapfile -t binaries < <(find "$tests" -type f -perm -u+x \
  \( -name '*_test' -o -name '*_itest' -o -name '*_stress' \) | sort)
if [ ${#binaries[@]} -eq 0 ]; then
  echo "no test binaries under $tests" >&2
  exit 2
fi

run_one() {
  local bin=$1 log
  log="$out/$(basename "$bin").log"
  # Executor tests find the thread-manager library through their run path; the
  # working directory is the binary's own, as under ctest.
  if (cd "$(dirname "$bin")" && "./$(basename "$bin")" --gtest_repeat="$repeat" --gtest_shuffle) >"$log" 2>&1; then
    echo "ok     $(basename "$bin")"
  else
    echo "FAILED $(basename "$bin")"
  fi
}
export -f run_one
export out repeat

printf '%s\n' "${binaries[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} | tee "$out/summary"

failed=$(grep -c '^FAILED' "$out/summary" || true)
if [ "$failed" -ne 0 ]; then
  for log in "$out"/*.log; do
    name=$(basename "$log" .log)
    if grep -q "^FAILED $name\$" "$out/summary"; then
      echo "===== $name"
      grep -E '^\[  FAILED  \]|Failure|error|Sanitizer|Repeating all tests|Random seed' "$log" | head -40 || tail -40 "$log"
    fi
  done
  echo "$failed of ${#binaries[@]} test binaries failed (--gtest_repeat=$repeat --gtest_shuffle)"
  exit 1
fi
echo "all ${#binaries[@]} test binaries passed (--gtest_repeat=$repeat --gtest_shuffle)"
