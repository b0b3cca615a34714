#!/usr/bin/env bash
# The API reference: installs the public headers as a host gets them (the
# -dev package's component) into build/docs/install and runs doxygen over
# them with docs/api/Doxyfile; HTML in build/docs/html. Every warning (an
# undocumented class, function or parameter among them) fails the run; the
# warnings are in build/docs/warnings.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/install-deps.sh packaging

out=$PWD/build/docs
rm -rf "$out"
mkdir -p "$out"
# Only the install rules are needed, nothing is built.
cmake -S . -B "$out/configure" -G Ninja -DIPS_BUILD_TESTS=OFF -DIPS_BUILD_BENCH=OFF >"$out/configure.log"
cmake --install "$out/configure" --component dev --prefix "$out/install" >/dev/null

export IPS_DOCS_INPUT=$out/install/include/image_enhance
export IPS_DOCS_OUTPUT=$out
export IPS_DOCS_VERSION
IPS_DOCS_VERSION=$(sed -n 's/^project(image_enhance VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if ! doxygen docs/api/Doxyfile; then
  echo "doxygen: $(grep -cE ': (warning|error): ' "$out/warnings.txt") warnings, see $out/warnings.txt" >&2
  exit 1
fi
echo "API reference: $out/html/index.html"
