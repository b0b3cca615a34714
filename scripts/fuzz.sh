#!/usr/bin/env bash
# Builds one libFuzzer target with the fuzz preset (clang, ASan + UBSan) and
# runs it for a bounded time, seeded with its corpus:
#   scripts/fuzz.sh <target> <seconds> [extra libFuzzer flags...]
# e.g. scripts/fuzz.sh Deserialize 600
# New inputs go to a work corpus in the build directory, crashes to its
# artifacts directory; the committed seed corpus is never changed.
# Targets: the names given to ips_add_fuzzer in fuzz/CMakeLists.txt.
# FUZZ_BUILD_DIR overrides the build directory (default build/fuzz); JOBS the
# build's job count (default every core). The service's log is off (each
# refused input would log a line, gigabytes in a long run) unless
# IPS_LOG_LEVEL asks for it.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 <target> <seconds> [libFuzzer flags...]" >&2
  echo "targets: $(targets | tr '\n' ' ')" >&2
  exit 2
}
targets() {
  sed -n 's/^ips_add_fuzzer(\([A-Za-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt
}

if [ $# -lt 2 ]; then
  usage
fi
target=$1
seconds=$2
shift 2
if ! targets | grep -qx -- "$target"; then
  echo "unknown fuzz target '$target'" >&2
  usage
fi
# libFuzzer reads a non-numeric time as 0, which means no limit at all.
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "seconds must be a positive whole number, not '$seconds'" >&2
  usage
fi
build=${FUZZ_BUILD_DIR:-build/fuzz}

./scripts/install-deps.sh
source scripts/jobs.sh
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target "fuzz_$target" -j "$jobs"

bin="$build/fuzz/fuzz_$target"
seeds=$(cat "$build/fuzz/fuzz_$target.corpus")
work="$build/fuzz-work/$target"
artifacts="$build/fuzz-artifacts/$target/"
mkdir -p "$work" "$artifacts"

export IPS_LOG_LEVEL=${IPS_LOG_LEVEL:-none}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" "$@" "$work" "$seeds"
