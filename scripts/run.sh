#!/usr/bin/env bash
# Installs what is missing, builds the library and runs the main job: loads
# libimage_enhance.so as the camera host does and reports its entry points.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
source scripts/jobs.sh
cmake --preset default
cmake --build --preset default -j "$jobs"
./build/default/tools/smoke/ips_smoke ./build/default/service/libimage_enhance.so "$@"
