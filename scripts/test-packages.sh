#!/usr/bin/env bash
# Checks the Debian packages as a host engineer meets them: builds them with
# scripts/package.sh (lintian included), unpacks every one into a scratch
# tree with dpkg -x, and then, against that tree only, builds
# examples/minimal-host through find_package and through pkg-config, runs
# both, and runs the packaged tools. Prints one line per check and
# "N passed, N failed"; exits 1 when a check failed.
# JOBS sets the number of parallel build jobs (every core otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh

./scripts/package.sh

scratch=$(mktemp -d "${TMPDIR:-/tmp}/image-enhance-packages.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
for deb in build/package/packages/*.deb; do
  dpkg -x "$deb" "$tree"
done
libdir=$(find "$tree/usr/lib" -name libimage_enhance.so -printf '%h\n' | head -n 1)
if [ -z "$libdir" ]; then
  echo "no libimage_enhance.so in the unpacked packages" >&2
  exit 1
fi
# The unpacked tree stands in for /usr: the loader and pkg-config look there.
export LD_LIBRARY_PATH=$libdir
export PKG_CONFIG_PATH=$libdir/pkgconfig
export IPS_LOG_LEVEL=none
capture=$PWD/examples/minimal-host/capture

find_package_host() {
  cmake -S examples/minimal-host -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$tree/usr" -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" &&
    cmake --build "$scratch/cmake" -j "$jobs" &&
    "$scratch/cmake/minimal-host" "$scratch/root-cmake"
}

pkg_config_host() {
  # shellcheck disable=SC2046 # the flags are words
  g++ -std=c++17 -Wall -Wextra -Werror -DMINIMAL_HOST_CAPTURE_DIR="\"$capture\"" examples/minimal-host/main.cpp \
    $(pkg-config --cflags --libs image_enhance) -o "$scratch/pkg-config-host" &&
    "$scratch/pkg-config-host" "$scratch/root-pkg-config"
}

# The packaged enhance-host finds the packaged library by its file name.
packaged_demo() {
  "$tree/usr/bin/enhance-host" demo --root "$scratch/root-demo" --count 2 --frames 2 --size 32x32 --json
}

packaged_stage_inspect() {
  "$tree/usr/bin/stage-inspect" record "$capture/request/20261226093015123"
}

# Nothing installed may name the build machine's tree: a program that loads
# the library from the build folder still passes on the build machine.
no_build_tree_paths() {
  ! grep -rlF "$PWD/" "$tree"
}

checks=(find_package_host pkg_config_host packaged_demo packaged_stage_inspect no_build_tree_paths)
passed=0
failed=0
for check in "${checks[@]}"; do
  log=$scratch/$check.log
  if "$check" >"$log" 2>&1; then
    echo "ok      $check"
    passed=$((passed + 1))
  else
    echo "FAILED  $check:"
    sed 's/^/    /' "$log"
    failed=$((failed + 1))
  fi
done
echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
