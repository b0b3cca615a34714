#!/usr/bin/env bash
# Builds one libFuzzer target with the fuzz preset (clang, ASan + UBSan) and
# runs it for a bounded time, seeded with its corpus:
#   scripts/fuzz.sh <target> <seconds> [extra libFuzzer flags...]
# e.g. scripts/fuzz.sh Deserialize 600
# New inputs go to a work corpus in the build directory, crashes to its
# artifacts directory; the committed seed corpus is never changed.
# FUZZ_BUILD_DIR overrides the build directory (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: $0 <target> <seconds> [libFuzzer flags...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
build=${FUZZ_BUILD_DIR:-build/fuzz}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target "fuzz_$target" -j "${FUZZ_JOBS:-4}"

bin="$build/fuzz/fuzz_$target"
seeds=$(cat "$build/fuzz/fuzz_$target.corpus")
work="$build/fuzz-work/$target"
artifacts="$build/fuzz-artifacts/$target/"
mkdir -p "$work" "$artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" "$@" "$work" "$seeds"
