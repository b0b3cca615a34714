#!/usr/bin/env bash
# The main job: installs what is missing, builds the library, the server
# library and the host program only, and runs enhance-host demo, which stores
# captures, lets the service merge them through the server and ends with the
# summary and the path of the pictures. Arguments go to the demo, e.g.
# ./scripts/run.sh --count 20 --thermal high --trace /tmp/trace.json
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
source scripts/jobs.sh
cmake --preset default
cmake --build --preset default -j "$jobs" --target image_enhance ips_server enhance-host
./build/default/tools/enhance-host/enhance-host demo "$@"
