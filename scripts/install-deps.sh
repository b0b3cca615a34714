#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Idempotent: runs apt-get update only when something has to be installed.
# chromium is for the test that opens enhance-host's pictures page in a
# browser (label chromium; it skips, saying so, where chromium is missing).
# `install-deps.sh packaging` installs instead what the Debian packages and
# the API reference need (scripts/package.sh, scripts/docs.sh).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libtinyxml2-dev zlib1g-dev libdeflate-dev
  clang-tidy libcli11-dev nlohmann-json3-dev libpng-dev
  chromium
)
if [ "${1:-}" = packaging ]; then
  packages=(dpkg-dev fakeroot file lintian doxygen)
elif [ $# -gt 0 ]; then
  echo "usage: $0 [packaging]" >&2
  exit 2
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
