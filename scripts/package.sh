#!/usr/bin/env bash
# Builds the Debian packages from a release build and checks them with
# lintian: build/package/packages/*.deb (the runtime library, its -dev
# package, the reference image processing server and the tools; see
# cmake/Packaging.cmake). Exits non-zero when the build fails or lintian
# reports an error; lintian's warnings are printed but do not fail.
# JOBS sets the number of parallel build jobs (every core otherwise).
# Arguments go to CMake, e.g. a vendor's own maintainer and copyright holder:
#   scripts/package.sh -DIPS_DEB_MAINTAINER="Camera Team <camera@example.com>" \
#     -DIPS_DEB_COPYRIGHT_HOLDER="Example Ltd"
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/install-deps.sh packaging
source scripts/jobs.sh

build=build/package
# Installed under /usr with Debian's multiarch library directory. The
# packaged libraries find each other in the system's library path, so they
# carry no RPATH; the packaged enhance-host loads libimage_enhance.so by name.
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DIPS_WERROR=ON \
  -DIPS_BUILD_TESTS=OFF -DIPS_BUILD_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_RPATH=ON -DIPS_DEBIAN_PACKAGES=ON \
  -DIPS_ENHANCE_HOST_LIBRARY=libimage_enhance.so -DIPS_ENHANCE_HOST_DEMO_ROOT= "$@"
cmake --build "$build" -j "$jobs"

rm -rf "$build/packages"
(cd "$build" && cpack -G DEB)
lintian --fail-on error --tag-display-limit 0 "$build"/packages/*.deb
ls "$build"/packages/*.deb
